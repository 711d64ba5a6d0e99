#include "algorithm/image/thinning.h"

#include "algorithm/features/geometry.h"

#include <cstddef>

namespace kv {

// Row = code rounded down to a multiple of 16, column = the remainder.
const uint8_t kThinningTable[256] = {
    0, 0, 0, 1, 0, 3, 2, 3, 0, 0, 0, 0, 2, 3, 2, 3,  // 0
    0, 0, 0, 0, 3, 2, 3, 2, 1, 0, 0, 0, 3, 2, 3, 2,  // 16
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 32
    1, 0, 0, 0, 3, 2, 3, 2, 1, 0, 0, 0, 3, 2, 3, 2,  // 48
    0, 3, 0, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1,  // 64
    3, 2, 0, 2, 1, 0, 1, 0, 3, 2, 0, 2, 1, 0, 1, 0,  // 80
    2, 3, 0, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1,  // 96
    3, 2, 0, 2, 1, 0, 1, 0, 3, 2, 0, 2, 1, 0, 1, 0,  // 112
    0, 1, 0, 1, 0, 3, 0, 3, 0, 0, 0, 0, 0, 3, 0, 3,  // 128
    0, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 2, 0, 2,  // 144
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 160
    0, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 2, 0, 2,  // 176
    2, 3, 0, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1,  // 192
    3, 2, 0, 2, 1, 0, 1, 0, 3, 2, 0, 2, 1, 0, 1, 0,  // 208
    2, 3, 0, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1,  // 224
    3, 2, 0, 2, 1, 0, 1, 0, 3, 2, 0, 2, 1, 0, 1, 0,  // 240
};

namespace {

constexpr uint8_t kMarked = 3;

// Bit 7 lower right, 6 below, 5 lower left, 4 left, 3 upper left, 2 above,
// 1 upper right, 0 right; a bit is set for any non-zero neighbour.
inline int32_t neighbourCode(const uint8_t* pixel, int32_t width) {
    const uint8_t* above = pixel - width;
    const uint8_t* below = pixel + width;
    return (below[1] != 0) << 7 | (below[0] != 0) << 6 | (below[-1] != 0) << 5 | (pixel[-1] != 0) << 4 |
           (above[-1] != 0) << 3 | (above[0] != 0) << 2 | (above[1] != 0) << 1 | (pixel[1] != 0);
}

// Table values that allow deletion in the row-wise and the column-wise
// sub-pass.
inline bool deletableRowWise(int32_t code) { return (kThinningTable[code] & 1) != 0; }
inline bool deletableColumnWise(int32_t code) { return (kThinningTable[code] & 2) != 0; }

inline uint8_t* at(uint8_t* image, int32_t width, int32_t x, int32_t y) {
    return image + static_cast<std::size_t>(y) * width + x;
}

}  // namespace

void thinRidges(uint8_t* image, int32_t width, int32_t height) {
    if (width < 3 || height < 3) return;
    for (;;) {
        // Marking, from the current values: a pixel marked earlier in the scan
        // still counts as set.
        bool marked = false;
        for (int32_t y = 1; y <= height - 2; ++y) {
            uint8_t* pixel = at(image, width, 1, y);
            for (int32_t x = 1; x <= width - 2; ++x, ++pixel) {
                if (*pixel == 1 && kThinningTable[neighbourCode(pixel, width)] != 0) {
                    *pixel = kMarked;
                    marked = true;
                }
            }
        }
        if (!marked) return;

        // Row-wise deletion, in row order.
        for (int32_t y = 1; y <= height - 2; ++y) {
            uint8_t* pixel = at(image, width, 1, y);
            for (int32_t x = 1; x <= width - 2; ++x, ++pixel)
                if (*pixel == kMarked && deletableRowWise(neighbourCode(pixel, width))) *pixel = 0;
        }

        // Column-wise deletion, in column order.
        for (int32_t x = 1; x <= width - 2; ++x) {
            for (int32_t y = 1; y <= height - 2; ++y) {
                uint8_t* pixel = at(image, width, x, y);
                if (*pixel == kMarked && deletableColumnWise(neighbourCode(pixel, width))) *pixel = 0;
            }
        }

        for (int32_t y = 1; y <= height - 2; ++y) {
            uint8_t* pixel = at(image, width, 1, y);
            for (int32_t x = 1; x <= width - 2; ++x, ++pixel)
                if (*pixel == kMarked) *pixel = 1;
        }
    }
}

void removeSpurs(uint8_t* image, int32_t width, int32_t height) {
    if (width < 3 || height < 3) return;
    const RidgeImage ridges{image, width, height};

    for (int32_t y = 1; y <= height - 2; ++y) {
        for (int32_t x = 1; x <= width - 2; ++x) {
            uint8_t* pixel = at(image, width, x, y);
            if (*pixel != 1) continue;
            const uint8_t* above = pixel - width;
            const uint8_t* below = pixel + width;
            const int32_t sum = above[-1] + above[0] + above[1] + pixel[-1] + pixel[1] + below[-1] + below[0] + below[1];
            if (sum == 0) {
                *pixel = 0;  // isolated
                continue;
            }
            if (sum != 1) continue;

            // A free end: follow the line up to four steps.
            Point line[5];
            line[0] = {x, y};
            line[1] = traceRidgeStep(ridges, line[0], kNoPoint).point();
            int32_t stop = 0;
            int32_t stopCount = 1;
            for (int32_t k = 2; k <= 4; ++k) {
                const TraceResult step = traceRidgeStep(ridges, line[k - 1], line[k - 2]);
                line[k] = step.point();
                if (step.count != 1) {
                    stop = k;
                    stopCount = step.count;
                    break;
                }
            }
            if (stop == 0) continue;              // long enough
            if (stopCount == 3 && stop >= 3) continue;  // reaches a junction: a real ridge
            // A fragment that ends loses all its pixels; a spur that forks or
            // branches loses those before the pixel where it does.
            const int32_t doomed = stopCount == 0 ? stop : stop - 1;
            for (int32_t k = 0; k < doomed; ++k) *at(image, width, line[k].x, line[k].y) = kMarked;
        }
    }

    for (int32_t i = 0; i < width * height; ++i)
        if (image[i] == kMarked) image[i] = 0;

    thinRidges(image, width, height);
}

}  // namespace kv
