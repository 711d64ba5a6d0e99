// kvGetMBBase64 on any three texts of 344 characters (the first 1032 input
// bytes). The result is 0 or -1; on -1 the output text is untouched; on 0 it
// is exactly 344 characters, the Base64 of one of the three templates, and
// the same as kvGetMB256 gives for the decoded templates.
#include "template_text_support.h"

#include <algorithm>

using namespace kvfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 * KV_TEMPLATE_BASE64_CHARS) return -1;
    const Text texts[3] = {textAt(data, 0), textAt(data, 1), textAt(data, 2)};
    constexpr char kUntouched = '\x7f';
    Text output(KV_TEMPLATE_BASE64_CHARS, kUntouched);

    const int result = kvGetMBBase64(texts[0].data(), texts[1].data(), texts[2].data(), output.data());
    FUZZ_CHECK(result == 0 || result == -1);
    for (size_t k = 0; k < 3; ++k) FUZZ_CHECK(texts[k] == textAt(data, k));

    std::optional<Template> decoded[3];
    bool allDecode = true;
    for (size_t k = 0; k < 3 && allDecode; ++k) {
        decoded[k] = decodedTemplate(texts[k]);
        allDecode = decoded[k].has_value();
    }
    Template expected{};
    const int expectedResult =
        allDecode ? kvGetMB256(decoded[0]->data(), decoded[1]->data(), decoded[2]->data(), expected.data()) : -1;
    FUZZ_CHECK(result == expectedResult);
    if (result != 0) {
        FUZZ_CHECK(std::all_of(output.begin(), output.end(), [](char c) { return c == kUntouched; }));
        return 0;
    }
    const auto enrolled = decodedTemplate(output);
    FUZZ_CHECK(enrolled && *enrolled == expected);
    FUZZ_CHECK(expected == *decoded[0] || expected == *decoded[1] || expected == *decoded[2]);
    return 0;
}
