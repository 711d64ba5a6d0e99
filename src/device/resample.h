// Bilinear resampling of a region of a grey image to another size, as the
// image read uses it to turn the sensor's 256 x 228 frames into 256 x 304
// images. Single-precision arithmetic, truncated toward zero: the same bytes
// in every build.
#pragma once

#include <cstdint>

namespace kv {

// Resamples the w x h region at (x0, y0) of the sourceWidth x sourceHeight
// source (clipped to it) into the whole destination. Writes nothing and
// returns 0 when the origin lies outside the source; 1 otherwise.
int32_t Resample(const uint8_t* source, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t sourceWidth,
                 int32_t sourceHeight, uint8_t* destination, int32_t destinationWidth, int32_t destinationHeight);

}  // namespace kv
