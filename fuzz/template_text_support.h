// Template texts for the fuzz targets of the text exports: each one copied
// from the input into a heap buffer of exactly 344 characters, so that a read
// past it stops the run, and decoded as the exports promise to.
#pragma once

#include "fuzz_support.h"
#include "kvoptical.h"

#include <array>
#include <optional>

namespace kvfuzz {

using Text = std::vector<char>;
using Template = std::array<uint8_t, KV_TEMPLATE_BYTES>;

inline Text textAt(const uint8_t* data, size_t index) {
    const auto* first = reinterpret_cast<const char*>(data) + index * KV_TEMPLATE_BASE64_CHARS;
    return Text(first, first + KV_TEMPLATE_BASE64_CHARS);
}

// The 256 bytes of a text, when it is the Base64 of exactly 256 bytes.
inline std::optional<Template> decodedTemplate(const Text& text) {
    if (text[KV_TEMPLATE_BASE64_CHARS - 2] != '=') return std::nullopt;
    std::vector<uint8_t> bytes(KV_TEMPLATE_BYTES);
    const int n = kvBase64Decode(reinterpret_cast<const unsigned char*>(text.data()), KV_TEMPLATE_BASE64_CHARS,
                                 bytes.data());
    if (n != KV_TEMPLATE_BYTES) return std::nullopt;
    Template t;
    std::copy(bytes.begin(), bytes.end(), t.begin());
    return t;
}

}  // namespace kvfuzz
