// kvGetMB256 on any three templates (the first 768 input bytes, shorter
// inputs repeated). The result is 0 or -1; on -1 the output is all zero, on 0
// it is one of the three templates; the templates are not changed.
#include "fuzz_support.h"
#include "kvoptical.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> all = kvfuzz::tiled(data, size, 3 * KV_TEMPLATE_BYTES);
    std::vector<uint8_t> templates[3];
    for (size_t k = 0; k < 3; ++k)
        templates[k].assign(all.begin() + k * KV_TEMPLATE_BYTES, all.begin() + (k + 1) * KV_TEMPLATE_BYTES);
    std::vector<uint8_t> output(KV_TEMPLATE_BYTES, 0xA5);

    const int result = kvGetMB256(templates[0].data(), templates[1].data(), templates[2].data(), output.data());
    FUZZ_CHECK(result == 0 || result == -1);
    for (size_t k = 0; k < 3; ++k)
        FUZZ_CHECK(std::equal(templates[k].begin(), templates[k].end(), all.begin() + k * KV_TEMPLATE_BYTES));
    if (result == -1) {
        FUZZ_CHECK(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0; }));
    } else {
        FUZZ_CHECK(output == templates[0] || output == templates[1] || output == templates[2]);
    }
    return 0;
}
