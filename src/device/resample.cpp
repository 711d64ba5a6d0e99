/*
 * Bilinear resampling: each destination pixel maps back to a fractional position inside the
 * clipped source region, and the four source bytes around it are blended by distance, row by row
 * into a tightly packed destination.
 */
#include "device/resample.h"

#include <algorithm>

namespace kv {

int32_t Resample(const uint8_t* source, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t sourceWidth,
                 int32_t sourceHeight, uint8_t* destination, int32_t destinationWidth, int32_t destinationHeight) {
    // An origin past the last column or row returns before anything is written, and the region is
    // then clipped so it never reaches beyond the source edge.
    if (x0 > sourceWidth - 1 || y0 > sourceHeight - 1) return 0;
    w = std::min(w, sourceWidth - x0);
    h = std::min(h, sourceHeight - y0);
    const float sx = static_cast<float>(w) / static_cast<float>(destinationWidth);
    const float sy = static_cast<float>(h) / static_cast<float>(destinationHeight);

    uint8_t* out = destination;
    for (int32_t j = 0; j < destinationHeight; ++j) {
        // For 228 source rows into 304 output rows, sy is 0.75, so row j = 3 gives fy = 2.25 and
        // blends rows 2 and 3 with weights 0.75 and 0.25.
        const float fy = static_cast<float>(j) * sy;
        const int32_t iy = static_cast<int32_t>(fy);
        const float ty = fy - static_cast<float>(iy);
        const int32_t y = iy + y0;
        // At the bottom edge the next row is the same row: j = 303 gives y = 227, row 228 lies
        // past the end, so dy is 0 and nothing outside the source is read.
        const int32_t dy = y + 1 <= sourceHeight - 1 ? 1 : 0;
        const uint8_t* row = source + static_cast<intptr_t>(y) * sourceWidth;
        const uint8_t* nextRow = row + static_cast<intptr_t>(dy) * sourceWidth;
        for (int32_t i = 0; i < destinationWidth; ++i) {
            const float fx = static_cast<float>(i) * sx;
            const int32_t ix = static_cast<int32_t>(fx);
            const float tx = fx - static_cast<float>(ix);
            const int32_t x = ix + x0;
            const int32_t dx = x + 1 <= sourceWidth - 1 ? 1 : 0;
            const float p00 = row[x];
            const float p10 = row[x + dx];
            const float p01 = nextRow[x];
            const float p11 = nextRow[x + dx];
            float value = (p00 * (1.0f - ty) + p01 * ty) * (1.0f - tx) + (p10 * (1.0f - ty) + p11 * ty) * tx;
            // The cast then truncates, so 127.9 becomes 127.
            value = std::clamp(value, 0.0f, 255.0f);
            *out++ = static_cast<uint8_t>(value);
        }
    }
    return 1;
}

}  // namespace kv
