// The orientation field: direction codes per 4 x 4 block (0..119 in steps of
// 1.5 degrees over a half-turn, 127 for none), their smoothing and their
// conversion into 60 steps, 15 sectors or 8 sectors.
#pragma once

#include <cstdint>

namespace kv {

inline constexpr uint8_t kNoDirection = 127;

// grid: (width / 4) x (height / 4) codes, read for which blocks to measure
// (0 and 127 are not measured) and overwritten.
void estimateOrientation(const uint8_t* image, int32_t width, int32_t height, uint8_t* grid, int32_t window,
                         int32_t steps);
// The same, column sum by column sum without SIMD: the form the faster one
// (SSE2 where the compiler targets it) is tested against.
void estimateOrientationPlain(const uint8_t* image, int32_t width, int32_t height, uint8_t* grid, int32_t window,
                              int32_t steps);

// Smooths the codes of a gw x gh grid and leaves them in the form of mode.
void smoothOrientation(uint8_t* grid, int32_t gw, int32_t gh, int32_t mode);

// Converts every code of a gw x gh grid into the form of mode (60, 15 or 8).
void convertDirections(uint8_t* grid, int32_t gw, int32_t gh, int32_t mode);

}  // namespace kv
