// Thinning of the two-valued ridge image to one-pixel lines, and removal of
// short spurs and fragments.
#pragma once

#include <cstdint>

namespace kv {

// Indexed by the neighbour code: 0 never deleted, 1 row-wise sub-pass,
// 2 column-wise sub-pass, 3 either.
extern const uint8_t kThinningTable[256];

// Both leave images larger than 256 x 512 pixels unchanged.
void thinRidges(uint8_t* image, int32_t width, int32_t height);

// Ends by thinning again.
void removeSpurs(uint8_t* image, int32_t width, int32_t height);

}  // namespace kv
