// Base64 of RFC 4648 (alphabet A-Z a-z 0-9 + /, "=" padding, complete groups
// of four characters), without line breaks, whitespace or a terminating zero.
// Serves the kvBase64Encode/kvBase64Decode exports and the template text
// forms of the algorithm exports alike. No state; any number of calls may run
// at once.
#pragma once

#include <cstdint>

namespace kv {

// Characters that n bytes encode to: ((n + 2) / 3) x 4, counted in 64 bits so
// that no source length can wrap around.
uint64_t base64EncodedLength(uint32_t byteCount) noexcept;

// Encodes byteCount bytes of source into text. Returns the number of
// characters written, or 0 (writing nothing) when capacity is smaller than the
// encoded length. The text is filled from its end towards its start, so text
// may be the source buffer itself when that holds the encoded length.
uint32_t base64Encode(const uint8_t* source, uint32_t byteCount, uint8_t* text, uint32_t capacity) noexcept;

// Bytes that a text of charCount characters decodes to, (charCount / 4) x 3
// minus the padding, looking only at the last two characters; 0 when
// charCount is 0 or not a multiple of 4. Writes nothing, and says nothing
// about whether the characters are valid. Callers with a fixed destination use
// it to refuse a text before decoding it (a 344-character text decodes to 256
// bytes only with two padding characters).
uint32_t base64DecodedLength(const uint8_t* text, uint32_t charCount) noexcept;

// Decodes charCount characters into bytes, which must hold
// base64DecodedLength(text, charCount) bytes. Returns the number of bytes
// written, or 0 for a length of 0 or not a multiple of 4 (nothing written) or
// for a character outside the alphabet in a decoded place (the groups before
// it stay written). With two padding characters the last character is not
// looked at; the bits that padding leaves over are dropped unchecked.
uint32_t base64Decode(const uint8_t* text, uint32_t charCount, uint8_t* bytes) noexcept;

}  // namespace kv
