// The gallery exports as an application reaches them: found by their plain
// names in the loaded library and called through standard-call pointers,
// on one thread (the 32-bit DLL's check runs this too). The scores are those
// of the library's own kvFingerMatch256 decision and of matchTemplates.
#include "algorithm/features/matcher.h"
#include "kvoptical_gallery.h"
#include "support/shared_library.h"
#include "support/template_corpus.h"
#include "support/xorshift.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using CreateFn = KvGallery*(KV_STDCALL*)(int);
using AddFn = int(KV_STDCALL*)(KvGallery*, unsigned int, const unsigned char*);
using AddBase64Fn = int(KV_STDCALL*)(KvGallery*, unsigned int, const char*);
using RemoveFn = int(KV_STDCALL*)(KvGallery*, unsigned int);
using IdentifyFn = int(KV_STDCALL*)(KvGallery*, const unsigned char*, int, int, unsigned int*, int*);
using CountFn = int(KV_STDCALL*)(const KvGallery*);
using DestroyFn = void(KV_STDCALL*)(KvGallery*);
using FingerMatchFn = int(KV_STDCALL*)(const unsigned char*, const unsigned char*, int);
using Base64EncodeFn = int(KV_STDCALL*)(const unsigned char*, unsigned int, unsigned char*, unsigned int);

TEST(GalleryLoading, ExportsFoundByPlainNameSearchOnOneThread) {
    kvtest::SharedLibrary library;
    // The failure message names the library path that did not load.
    ASSERT_TRUE(library.loaded()) << KV_SHARED_LIBRARY_PATH;
    // Each export is looked up by its plain name and cast to a standard-call pointer of its
    // signature. A missing export gives a null pointer, which the assertion below catches.
    auto create = library.function<CreateFn>("kvGalleryCreate");
    auto add = library.function<AddFn>("kvGalleryAdd");
    auto addBase64 = library.function<AddBase64Fn>("kvGalleryAddBase64");
    auto remove = library.function<RemoveFn>("kvGalleryRemove");
    auto identify = library.function<IdentifyFn>("kvGalleryIdentify");
    auto count = library.function<CountFn>("kvGalleryCount");
    auto destroy = library.function<DestroyFn>("kvGalleryDestroy");
    auto fingerMatch = library.function<FingerMatchFn>("kvFingerMatch256");
    auto encode = library.function<Base64EncodeFn>("kvBase64Encode");
    ASSERT_TRUE(create && add && addBase64 && remove && identify && count && destroy && fingerMatch && encode);

    // Five impressions of each of eight fingers.
    kvtest::XorShift rng{0x10AD5u};
    std::vector<kvtest::TemplateBytes> templates;
    for (int finger = 0; finger < 8; ++finger) {
        const std::vector<kvtest::HandMinutia> m = kvtest::randomMinutiae(rng);
        templates.push_back(kvtest::packTemplate(m));
        // Four more impressions of the same minutiae, so positions 5f to 5f + 4 all belong to
        // finger f.
        for (int k = 0; k < 4; ++k) templates.push_back(kvtest::packTemplate(kvtest::otherImpression(m, rng)));
    }
    const int n = static_cast<int>(templates.size());

    // A negative thread count is refused with a null gallery.
    EXPECT_EQ(create(-1), nullptr);
    KvGallery* gallery = create(1);
    ASSERT_NE(gallery, nullptr);
    // Even positions are enrolled from bytes and odd ones from their Base64 text, each under id
    // 100 plus its position.
    for (int i = 0; i < n; i += 2) EXPECT_EQ(add(gallery, 100u + static_cast<unsigned int>(i), templates[i].data()), 0);
    for (int i = 1; i < n; i += 2) {
        std::vector<unsigned char> text(KV_TEMPLATE_BASE64_CHARS);
        // The encoder must return exactly the buffer's size, KV_TEMPLATE_BASE64_CHARS characters.
        ASSERT_EQ(encode(templates[i].data(), 256, text.data(), KV_TEMPLATE_BASE64_CHARS), KV_TEMPLATE_BASE64_CHARS);
        EXPECT_EQ(addBase64(gallery, 100u + static_cast<unsigned int>(i), reinterpret_cast<const char*>(text.data())),
                  0);
    }
    // Id 100 is taken, so adding under it fails even with another template.
    EXPECT_EQ(add(gallery, 100u, templates[1].data()), -1);
    EXPECT_EQ(count(gallery), n);

    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    std::vector<unsigned int> ids(static_cast<size_t>(n));
    std::vector<int> scores(static_cast<size_t>(n));
    int acceptedAtLevel3 = 0;
    // Every third template is a probe, and at level 0 with a limit of n all n enrolled templates
    // come back.
    for (int p = 0; p < n; p += 3) {
        const unsigned char* probe = templates[p].data();
        ASSERT_EQ(identify(gallery, probe, 0, n, ids.data(), scores.data()), n);
        for (int k = 0; k < n; ++k) {
            // Each id maps back to its position, id - 100, which is checked to be in range before
            // it indexes templates.
            const int e = static_cast<int>(ids[k]) - 100;
            ASSERT_GE(e, 0);
            ASSERT_LT(e, n);
            EXPECT_EQ(scores[k], kv::matchTemplates(templates[e].data(), probe, scratch.data())) << e << " " << p;
            if (k > 0) {
                // Best score first, and equal scores by ascending id.
                EXPECT_TRUE(scores[k - 1] > scores[k] || (scores[k - 1] == scores[k] && ids[k - 1] < ids[k])) << k;
            }
        }
        const int accepted = identify(gallery, probe, 3, n, ids.data(), scores.data());
        int expected = 0;
        // kvFingerMatch256 returns 0 for an accepted pair, so level 3 must keep exactly as many
        // candidates as it accepts.
        for (int e = 0; e < n; ++e) expected += fingerMatch(templates[e].data(), probe, 0) == 0 ? 1 : 0;
        EXPECT_EQ(accepted, expected) << p;
        acceptedAtLevel3 += accepted;
    }
    // At least one pair is accepted, so the level-3 count was not zero every time.
    EXPECT_GT(acceptedAtLevel3, 0);
    // Level 7 is out of range and gives -1.
    EXPECT_EQ(identify(gallery, templates[0].data(), 7, n, ids.data(), scores.data()), -1);
    // Removing id 100 works once; the second try finds nothing.
    EXPECT_EQ(remove(gallery, 100u), 0);
    EXPECT_EQ(remove(gallery, 100u), -1);
    EXPECT_EQ(count(gallery), n - 1);
    destroy(gallery);
}

}  // namespace
