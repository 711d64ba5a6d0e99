// The text forms of a 256-byte template: 512 hexadecimal digits, and the
// 344-character Base64 text the library's Base64 exports use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvfp {

using TemplateBytes = std::array<uint8_t, 256>;

std::string templateToHex(const TemplateBytes& bytes);
// Exactly 512 hexadecimal digits (either case), or nothing.
std::optional<TemplateBytes> templateFromHex(std::string_view text);

// The 344-character Base64 text.
std::string templateToBase64(const TemplateBytes& bytes);
// Exactly 344 characters that decode to 256 bytes, or nothing.
std::optional<TemplateBytes> templateFromBase64(std::string_view text);

}  // namespace kvfp
