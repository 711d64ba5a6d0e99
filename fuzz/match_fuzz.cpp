// kvFingerMatch256 on any two templates (the first 512 input bytes, shorter
// inputs repeated). The result is 0 or -1, the same again for the same
// templates, and neither template is changed.
#include "fuzz_support.h"
#include "kvoptical.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> both = kvfuzz::tiled(data, size, 2 * KV_TEMPLATE_BYTES);
    const std::vector<uint8_t> enrolled(both.begin(), both.begin() + KV_TEMPLATE_BYTES);
    const std::vector<uint8_t> probe(both.begin() + KV_TEMPLATE_BYTES, both.end());

    const int result = kvFingerMatch256(enrolled.data(), probe.data(), size > 0 ? data[0] : 0);
    FUZZ_CHECK(result == 0 || result == -1);
    FUZZ_CHECK(std::equal(enrolled.begin(), enrolled.end(), both.begin()));
    FUZZ_CHECK(std::equal(probe.begin(), probe.end(), both.begin() + KV_TEMPLATE_BYTES));
    FUZZ_CHECK(kvFingerMatch256(enrolled.data(), probe.data(), -1) == result);
    return 0;
}
