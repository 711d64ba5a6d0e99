// Smoothing along short lines in 60 directions (3 degrees apart), chosen per
// block (0..59, 127 for background).
#pragma once

#include <cstdint>

namespace kv {

struct LineTap {
    int8_t dy;
    int8_t dx;
    uint16_t weight;  // applies to (x + dx, y + dy) and (x - dx, y - dy)
};

struct LineKernel {
    uint16_t centreWeight;
    uint8_t tapCount;  // taps per side, 3..9
    LineTap taps[9];
};

// All 60 directions: 0..15 as measured, the others derived from them.
extern const LineKernel kLineKernels[60];

// Images wider than 256 pixels, or smaller than 8 x 8, are left unchanged.
void filterAlongLines(uint8_t* image, const uint8_t* directions, int32_t width, int32_t height);
// The same without SIMD: the form the faster one (SSE2 where the compiler
// targets it) is tested against.
void filterAlongLinesPlain(uint8_t* image, const uint8_t* directions, int32_t width, int32_t height);

}  // namespace kv
