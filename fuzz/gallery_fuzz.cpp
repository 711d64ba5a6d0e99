// The gallery on any four templates (the first 1024 input bytes, shorter
// inputs repeated): the first three enrolled under ids 0..2 (those the
// matcher refuses are refused), the fourth searched for. Every score equals
// matchTemplates on the same pair, level 0 lists every enrolled template,
// level 3 those kvFingerMatch256 accepts, and the probe is not changed.
#include "algorithm/features/feature_template.h"
#include "algorithm/features/matcher.h"
#include "fuzz_support.h"
#include "kvoptical_gallery.h"

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int kEnrolled = 3;
    const std::vector<uint8_t> all = kvfuzz::tiled(data, size, (kEnrolled + 1) * KV_TEMPLATE_BYTES);
    const uint8_t* probe = all.data() + kEnrolled * KV_TEMPLATE_BYTES;
    const std::vector<uint8_t> probeBefore(probe, probe + KV_TEMPLATE_BYTES);

    KvGallery* gallery = kvGalleryCreate(1);
    FUZZ_CHECK(gallery != nullptr);
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    int expectedScores[kEnrolled];
    bool enrolled[kEnrolled];
    int enrolledCount = 0;
    int acceptedCount = 0;
    for (int k = 0; k < kEnrolled; ++k) {
        const uint8_t* t = all.data() + k * KV_TEMPLATE_BYTES;
        kv::MinutiaSet set;
        enrolled[k] = kv::decodeTemplate(t, set) != 0;
        FUZZ_CHECK(kvGalleryAdd(gallery, static_cast<unsigned int>(k), t) == (enrolled[k] ? 0 : -1));
        expectedScores[k] = kv::matchTemplates(t, probe, scratch.data());
        enrolledCount += enrolled[k] ? 1 : 0;
        acceptedCount += enrolled[k] && kvFingerMatch256(t, probe, 0) == 0 ? 1 : 0;
    }
    FUZZ_CHECK(kvGalleryCount(gallery) == enrolledCount);

    unsigned int ids[kEnrolled + 1];
    int scores[kEnrolled + 1];
    const int found = kvGalleryIdentify(gallery, probe, 0, kEnrolled + 1, ids, scores);
    FUZZ_CHECK(found == enrolledCount);
    for (int k = 0; k < found; ++k) {
        FUZZ_CHECK(ids[k] < kEnrolled && enrolled[ids[k]]);
        FUZZ_CHECK(scores[k] == expectedScores[ids[k]]);
        if (k > 0) FUZZ_CHECK(scores[k - 1] > scores[k] || (scores[k - 1] == scores[k] && ids[k - 1] < ids[k]));
    }
    FUZZ_CHECK(kvGalleryIdentify(gallery, probe, 3, kEnrolled + 1, ids, scores) == acceptedCount);
    FUZZ_CHECK(std::equal(probeBefore.begin(), probeBefore.end(), probe));
    kvGalleryDestroy(gallery);
    return 0;
}
