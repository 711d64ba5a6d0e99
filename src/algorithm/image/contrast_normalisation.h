// Local contrast normalisation: each pixel stretched against the mean (7 x 7)
// and mean absolute deviation (9 x 9) of its neighbourhood, in place.
#pragma once

#include <cstdint>

namespace kv {

void normaliseContrast(uint8_t* image, int32_t width, int32_t height);

}  // namespace kv
