#include "records/base64.h"

#include <array>

namespace kv {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kPad = '=';
constexpr uint8_t kInvalid = 0xFF;

uint8_t symbol(uint32_t sixBits) { return static_cast<uint8_t>(kAlphabet[sixBits & 0x3F]); }

// Reverse table, built on the caller's stack for each decode: alphabet
// characters map to 0..63, every other byte value (padding included) to
// kInvalid.
std::array<uint8_t, 256> reverseTable() {
    std::array<uint8_t, 256> table;
    table.fill(kInvalid);
    for (uint32_t v = 0; v < 64; ++v) table[static_cast<uint8_t>(kAlphabet[v])] = static_cast<uint8_t>(v);
    return table;
}

uint32_t paddingCount(const uint8_t* text, uint32_t charCount) {
    if (text[charCount - 2] == kPad) return 2;
    if (text[charCount - 1] == kPad) return 1;
    return 0;
}

}  // namespace

uint64_t base64EncodedLength(uint32_t byteCount) noexcept { return (static_cast<uint64_t>(byteCount) + 2) / 3 * 4; }

uint32_t base64Encode(const uint8_t* source, uint32_t byteCount, uint8_t* text, uint32_t capacity) noexcept {
    const uint64_t encoded = base64EncodedLength(byteCount);
    if (encoded > capacity) return 0;
    const uint32_t e = static_cast<uint32_t>(encoded);
    const uint32_t rest = byteCount % 3;
    const uint32_t whole = byteCount - rest;

    // The final group first, then the full groups from the last to the first:
    // each group's source bytes are read before its characters are written,
    // and those characters lie at or after its source bytes, so encoding in
    // place overwrites only bytes already consumed.
    if (rest == 1) {
        const uint32_t b = source[byteCount - 1];
        text[e - 4] = symbol(b >> 2);
        text[e - 3] = symbol((b & 3) << 4);
        text[e - 2] = kPad;
        text[e - 1] = kPad;
    } else if (rest == 2) {
        const uint32_t v = (static_cast<uint32_t>(source[byteCount - 2]) << 8) | source[byteCount - 1];
        text[e - 4] = symbol(v >> 10);
        text[e - 3] = symbol(v >> 4);
        text[e - 2] = symbol((v & 0x0F) << 2);
        text[e - 1] = kPad;
    }
    for (uint32_t i = whole; i >= 3;) {
        i -= 3;
        const uint32_t v = (static_cast<uint32_t>(source[i]) << 16) | (static_cast<uint32_t>(source[i + 1]) << 8) |
                           source[i + 2];
        uint8_t* out = text + i / 3 * 4;
        out[0] = symbol(v >> 18);
        out[1] = symbol(v >> 12);
        out[2] = symbol(v >> 6);
        out[3] = symbol(v);
    }
    return e;
}

uint32_t base64DecodedLength(const uint8_t* text, uint32_t charCount) noexcept {
    if (charCount == 0 || charCount % 4 != 0) return 0;
    return charCount / 4 * 3 - paddingCount(text, charCount);
}

uint32_t base64Decode(const uint8_t* text, uint32_t charCount, uint8_t* bytes) noexcept {
    if (charCount == 0 || charCount % 4 != 0) return 0;
    const uint32_t padding = paddingCount(text, charCount);
    const uint32_t decoded = charCount / 4 * 3 - padding;
    const std::array<uint8_t, 256> table = reverseTable();

    // Groups without padding, from the start; with padding the last group is
    // left for below.
    const uint32_t groups = (charCount - padding) / 4;
    for (uint32_t g = 0; g < groups; ++g) {
        const uint8_t* in = text + g * 4;
        const uint32_t a = table[in[0]], b = table[in[1]], c = table[in[2]], d = table[in[3]];
        if (a == kInvalid || b == kInvalid || c == kInvalid || d == kInvalid) return 0;
        const uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        uint8_t* out = bytes + g * 3;
        out[0] = static_cast<uint8_t>(v >> 16);
        out[1] = static_cast<uint8_t>(v >> 8);
        out[2] = static_cast<uint8_t>(v);
    }

    const uint8_t* last = text + charCount - 4;
    if (padding == 1) {
        const uint32_t a = table[last[0]], b = table[last[1]], c = table[last[2]];
        if (a == kInvalid || b == kInvalid || c == kInvalid) return 0;
        const uint32_t v = ((a << 12) | (b << 6) | c) << 6;
        bytes[decoded - 2] = static_cast<uint8_t>(v >> 16);
        bytes[decoded - 1] = static_cast<uint8_t>(v >> 8);
    } else if (padding == 2) {
        // The fourth character is not looked at.
        const uint32_t a = table[last[0]], b = table[last[1]];
        if (a == kInvalid || b == kInvalid) return 0;
        bytes[decoded - 1] = static_cast<uint8_t>(((a << 6) | b) >> 4);
    }
    return decoded;
}

}  // namespace kv
