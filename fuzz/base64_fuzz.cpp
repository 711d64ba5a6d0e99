// kvBase64Encode and kvBase64Decode on any bytes. The input is encoded and
// decoded back, in a separate buffer and in place; it is also decoded as a
// text. Every buffer has exactly the size the codec is promised, so a write
// or read past it stops the run.
#include "fuzz_support.h"
#include "kvoptical.h"

#include <cstring>

namespace {

uint32_t encodedLength(size_t n) { return static_cast<uint32_t>((n + 2) / 3 * 4); }

// The decoded length by the rule the decoder follows: padding counted from
// the last two characters; 0 for a length of 0 or not a multiple of 4.
uint32_t decodedLength(const uint8_t* text, size_t t) {
    if (t == 0 || t % 4 != 0) return 0;
    const uint32_t padding = text[t - 2] == '=' ? 2 : text[t - 1] == '=' ? 1 : 0;
    return static_cast<uint32_t>(t / 4 * 3 - padding);
}

bool inAlphabet(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

void encodeAndDecodeBack(const uint8_t* data, size_t size) {
    const uint32_t e = encodedLength(size);
    std::vector<uint8_t> text(e);
    const int written = kvBase64Encode(data, static_cast<unsigned>(size), text.data(), e);
    FUZZ_CHECK(written == static_cast<int>(e));
    for (uint32_t i = 0; i < e; ++i) FUZZ_CHECK(inAlphabet(text[i]) || (text[i] == '=' && i + 2 >= e));
    if (size == 0) return;

    // One character too few: nothing written.
    std::vector<uint8_t> tooSmall(e - 1, 0xA5);
    FUZZ_CHECK(kvBase64Encode(data, static_cast<unsigned>(size), tooSmall.data(), e - 1) == 0);
    for (uint8_t b : tooSmall) FUZZ_CHECK(b == 0xA5);

    // In place: the source at the start of a buffer that holds the text.
    std::vector<uint8_t> inPlace(e, 0);
    std::memcpy(inPlace.data(), data, size);
    FUZZ_CHECK(kvBase64Encode(inPlace.data(), static_cast<unsigned>(size), inPlace.data(), e) == static_cast<int>(e));
    FUZZ_CHECK(inPlace == text);

    const uint32_t d = decodedLength(text.data(), e);
    FUZZ_CHECK(d == size);
    std::vector<uint8_t> back(d);
    FUZZ_CHECK(kvBase64Decode(text.data(), e, back.data()) == static_cast<int>(d));
    FUZZ_CHECK(std::memcmp(back.data(), data, size) == 0);
}

void decodeAsText(const uint8_t* data, size_t size) {
    const uint32_t d = decodedLength(data, size);
    std::vector<uint8_t> bytes(d);
    const int result = kvBase64Decode(data, static_cast<unsigned>(size), bytes.data());
    FUZZ_CHECK(result == 0 || result == static_cast<int>(d));
    if (result == 0) return;

    // A text that decodes is valid wherever the decoder looked: every
    // character but the padding (and the one after a double "=").
    const uint32_t padding = static_cast<uint32_t>(size / 4 * 3) - d;
    for (size_t i = 0; i + padding < size; ++i) FUZZ_CHECK(inAlphabet(data[i]));
    if (padding == 1) FUZZ_CHECK(data[size - 1] == '=');

    // Encoding the bytes again gives the text back, up to the bits that the
    // padding leaves over in the last character before it.
    const uint32_t e = encodedLength(d);
    FUZZ_CHECK(e == size);
    std::vector<uint8_t> again(e);
    FUZZ_CHECK(kvBase64Encode(bytes.data(), d, again.data(), e) == static_cast<int>(e));
    const size_t exact = size - padding - (padding ? 1 : 0);
    FUZZ_CHECK(std::memcmp(again.data(), data, exact) == 0);
    for (size_t i = size - padding; i < size; ++i) FUZZ_CHECK(again[i] == '=');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    encodeAndDecodeBack(data, size);
    decodeAsText(data, size);
    return 0;
}
