// kvGetTz256 on any image of exactly 77824 bytes (the input, repeated to fill
// it). The result is 0, 1 or 2; on 1 and 2 the template is all zero; on 0 it
// holds 1 to 50 minutiae inside the scanned frame and a quality of at
// least 20. The image is not changed. The time one image may take is the fuzzer's
// -timeout.
#include "fuzz_support.h"
#include "kvoptical.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> image = kvfuzz::tiled(data, size, KV_IMAGE_BYTES);
    std::vector<uint8_t> featureTemplate(KV_TEMPLATE_BYTES, 0xA5);

    const int result = kvGetTz256(image.data(), featureTemplate.data());
    FUZZ_CHECK(result == 0 || result == KV_TZ_TOO_LITTLE_FINGER || result == KV_TZ_POOR_FEATURES);
    FUZZ_CHECK(image == kvfuzz::tiled(data, size, KV_IMAGE_BYTES));
    if (result != 0) {
        FUZZ_CHECK(std::all_of(featureTemplate.begin(), featureTemplate.end(), [](uint8_t b) { return b == 0; }));
        return 0;
    }
    const uint8_t quality = featureTemplate[2], count = featureTemplate[3];
    FUZZ_CHECK(featureTemplate[0] == 0x03 && featureTemplate[1] == 0x02);
    FUZZ_CHECK(quality >= 20 && quality <= 100 && count >= 1 && count <= 50);
    // Minutiae lie within the part of the frame the detector scans, with
    // directions below a full turn; slots at and beyond the count are zero.
    for (size_t k = 0; k < count; ++k) {
        const uint8_t* m = &featureTemplate[56 + 4 * k];
        const int x = m[0], y = ((m[2] >> 6) + 4 * (m[1] & 0x7F)) >> 1, direction = (m[3] >> 5) + 8 * (m[2] & 0x3F);
        FUZZ_CHECK(x >= 3 && x <= 115 && y >= 3 && y <= 145 && direction <= 359);
    }
    FUZZ_CHECK(std::all_of(featureTemplate.begin() + 56 + 4 * count, featureTemplate.end(),
                           [](uint8_t b) { return b == 0; }));
    return 0;
}
