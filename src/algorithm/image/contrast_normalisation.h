// Local contrast normalisation: each pixel stretched against the mean (7 x 7)
// and mean absolute deviation (9 x 9) of its neighbourhood, in place.
#pragma once

#include <cstdint>

namespace kv {

void normaliseContrast(uint8_t* image, int32_t width, int32_t height);
// The same without SIMD: the form the faster one (SSE2 where the compiler
// targets it) is tested against.
void normaliseContrastPlain(uint8_t* image, int32_t width, int32_t height);

// One pixel's new value, stretched from m - d .. m + d (clipped to 0..255)
// onto 0..255; the value is kept where that range is empty.
int32_t stretchContrast(int32_t p, int32_t mean, int32_t deviation);

}  // namespace kv
