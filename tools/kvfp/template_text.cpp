#include "template_text.h"

#include "kvoptical.h"
#include "records/base64.h"

namespace kvfp {

namespace {

constexpr uint32_t kTemplateTextChars = KV_TEMPLATE_BASE64_CHARS;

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
    std::string text(kTemplateTextChars, '\0');
    if (kv::base64Encode(bytes.data(), static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t*>(text.data()),
                         kTemplateTextChars) != kTemplateTextChars)
        return {};
    return text;
}

// The rule of the library's template texts: the length the text decodes to
// is checked before anything is written, so that a 344-character text
// without its two padding characters (257 or 258 bytes) never reaches the
// 256-byte buffer.
std::optional<TemplateBytes> templateFromBase64(std::string_view text) {
    if (text.size() != kTemplateTextChars) return std::nullopt;
    const auto* characters = reinterpret_cast<const uint8_t*>(text.data());
    TemplateBytes bytes{};
    if (kv::base64DecodedLength(characters, kTemplateTextChars) != bytes.size()) return std::nullopt;
    if (kv::base64Decode(characters, kTemplateTextChars, bytes.data()) != bytes.size()) return std::nullopt;
    return bytes;
}

}  // namespace kvfp
