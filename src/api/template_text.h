// The 344-character Base64 text of a 256-byte template, both ways, as the
// algorithm and gallery exports read and write it.
#pragma once

#include <cstdint>

namespace kv {

// True when the first 344 characters are the valid Base64 of exactly 256
// bytes, which are then in out; nothing is written otherwise.
bool decodeTemplateText(const char* text, uint8_t* out);

// Writes the 344 characters (no terminator); true when all were written.
bool encodeTemplateText(const uint8_t* bytes, char* text);

}  // namespace kv
