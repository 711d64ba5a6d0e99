// Smoothing along the ridges with 15 oriented 5 x 5 kernels, chosen per block
// by its direction sector (1..15, 0 for background).
#pragma once

#include <cstdint>

namespace kv {

// The 15 kernels, sector 1 first; entry [i][j] weighs pixel (x - 2 + j, y - 2 + i).
extern const int16_t kOrientedKernels[15][5][5];

// Images wider than 256 pixels, or smaller than 8 x 8, are left unchanged.
void filterOriented(uint8_t* image, const uint8_t* sectors, int32_t width, int32_t height);
// The same without SIMD: the form the faster one (SSE2 where the compiler
// targets it) is tested against.
void filterOrientedPlain(uint8_t* image, const uint8_t* sectors, int32_t width, int32_t height);

}  // namespace kv
