#include "template_text.h"

namespace kvfp {

namespace {

// Standard Base64 (RFC 4648, no line breaks) with the codec's calling form:
// the number of characters or bytes written, 0 on failure.
// TODO(records): replace these two with the library's codec once it is in.
uint32_t base64Encode(const uint8_t* source, uint32_t length, char* destination, uint32_t capacity) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const uint32_t encoded = (length + 2) / 3 * 4;
    if (length == 0 || capacity < encoded) return 0;
    uint32_t out = 0;
    for (uint32_t i = 0; i < length; i += 3) {
        const uint32_t b0 = source[i];
        const uint32_t b1 = i + 1 < length ? source[i + 1] : 0;
        const uint32_t b2 = i + 2 < length ? source[i + 2] : 0;
        const uint32_t v = b0 << 16 | b1 << 8 | b2;
        destination[out++] = kAlphabet[v >> 18 & 63];
        destination[out++] = kAlphabet[v >> 12 & 63];
        destination[out++] = i + 1 < length ? kAlphabet[v >> 6 & 63] : '=';
        destination[out++] = i + 2 < length ? kAlphabet[v & 63] : '=';
    }
    return encoded;
}

int32_t base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

uint32_t base64Decode(const char* source, uint32_t length, uint8_t* destination) {
    if (length == 0 || length % 4 != 0) return 0;
    const uint32_t padding = source[length - 2] == '=' ? 2 : source[length - 1] == '=' ? 1 : 0;
    const uint32_t decoded = length / 4 * 3 - padding;
    uint32_t out = 0;
    for (uint32_t i = 0; i < length; i += 4) {
        const bool last = i + 4 == length;
        const uint32_t used = last ? 4 - padding : 4;
        uint32_t v = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            int32_t value = 0;
            if (k < used) {
                value = base64Value(source[i + k]);
                if (value < 0) return 0;
            }
            v = v << 6 | static_cast<uint32_t>(value);
        }
        for (uint32_t k = 0; k < 3 && out < decoded; ++k) destination[out++] = static_cast<uint8_t>(v >> (16 - 8 * k));
    }
    return decoded;
}

int32_t hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string templateToHex(const TemplateBytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(512);
    for (uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

std::optional<TemplateBytes> templateFromHex(std::string_view text) {
    if (text.size() != 512) return std::nullopt;
    TemplateBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int32_t high = hexValue(text[2 * i]);
        const int32_t low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

std::string templateToBase64(const TemplateBytes& bytes) {
    std::string text(344, '\0');
    if (base64Encode(bytes.data(), 256, text.data(), 344) != 344) return {};
    return text;
}

std::optional<TemplateBytes> templateFromBase64(std::string_view text) {
    if (text.size() != 344) return std::nullopt;
    TemplateBytes bytes{};
    if (base64Decode(text.data(), 344, bytes.data()) != 256) return std::nullopt;
    return bytes;
}

}  // namespace kvfp
