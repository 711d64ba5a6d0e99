// Ridge period per block (in units of 6/5 pixel), measured on groups of
// 2 x 2 blocks from a grey-level profile across the ridges.
#pragma once

#include <cstdint>

namespace kv {

// blockMap: sectors 1..8, 0 for background. periods: output grid, 0 where
// not measured. An image of more blocks than a 256 x 304 one gets none.
void measureRidgePeriod(const uint8_t* image, int32_t width, int32_t height, const uint8_t* blockMap,
                        uint8_t* periods);
// The same with the turning points scanned branch by branch and the means
// taken window by window: the form the faster one is tested against.
void measureRidgePeriodPlain(const uint8_t* image, int32_t width, int32_t height, const uint8_t* blockMap,
                             uint8_t* periods);

}  // namespace kv
