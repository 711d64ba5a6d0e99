// Turns a 256 x 304 image by 180 degrees in place: kvGetImage hands its
// caller the sensor's frame so turned.
#pragma once

#include <cstdint>

namespace kv {

void Rotate180(uint8_t* image);

}  // namespace kv
