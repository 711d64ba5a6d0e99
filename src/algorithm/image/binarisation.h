// Binarisation across the ridges (pixels become 0 or 1) and the 3 x 3
// cleaning of the two-valued image.
#pragma once

#include <cstdint>

namespace kv {

// blockMap: sectors 1..8, 0 for background; periods: ridge period per block.
// Both leave images wider than 256 pixels unchanged (binarisation also
// those smaller than 8 x 8).
void binariseRidges(uint8_t* image, const uint8_t* blockMap, const uint8_t* periods, int32_t width,
                    int32_t height);
// The same without SIMD: the form the faster one (SSE2 where the compiler
// targets it) is tested against.
void binariseRidgesPlain(uint8_t* image, const uint8_t* blockMap, const uint8_t* periods, int32_t width,
                         int32_t height);

void cleanRidges(uint8_t* image, int32_t width, int32_t height);
// The same by the lookup table alone: the form the faster one (SSE2 where
// the compiler targets it) is tested against.
void cleanRidgesPlain(uint8_t* image, int32_t width, int32_t height);

}  // namespace kv
