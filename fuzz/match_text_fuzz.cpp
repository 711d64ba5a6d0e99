// kvFingerMatchBase64 on any two texts of 344 characters (the first 688 input
// bytes; one more byte, if there is one, is the unused third argument). The
// result is 0 or -1, -1 whenever a text is not the Base64 of 256 bytes, and
// otherwise that of kvFingerMatch256 on the decoded templates.
#include "template_text_support.h"

using namespace kvfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 * KV_TEMPLATE_BASE64_CHARS) return -1;
    const Text enrolled = textAt(data, 0);
    const Text probe = textAt(data, 1);
    const int unused = size > 2 * KV_TEMPLATE_BASE64_CHARS ? data[2 * KV_TEMPLATE_BASE64_CHARS] - 128 : 3;

    const int result = kvFingerMatchBase64(enrolled.data(), probe.data(), unused);
    FUZZ_CHECK(result == 0 || result == -1);
    FUZZ_CHECK(enrolled == textAt(data, 0) && probe == textAt(data, 1));

    const auto a = decodedTemplate(enrolled);
    const auto b = a ? decodedTemplate(probe) : std::nullopt;
    if (!a || !b) {
        FUZZ_CHECK(result == -1);
        return 0;
    }
    FUZZ_CHECK(result == kvFingerMatch256(a->data(), b->data(), 3));
    return 0;
}
