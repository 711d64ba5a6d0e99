#include "algorithm/image/line_filter.h"

#include "algorithm/image/entry_rows.h"

#include <array>

namespace kv {

namespace {

// Directions 0..15, from along the rows to the upper-left diagonal.
constexpr LineKernel kMeasuredLineKernels[16] = {
    {5128, 3, {{0, -3, 4146}, {0, -2, 4666}, {0, -1, 5008}}},  // 0
    {5037, 7, {{-1, -3, 360}, {-1, -2, 240}, {-1, -1, 114}, {0, -3, 3814}, {0, -2, 4451}, {0, -1, 4884}, {1, 0, 3}}},  // 1
    {5035, 7, {{-1, -3, 992}, {-1, -2, 619}, {-1, -1, 270}, {0, -3, 3121}, {0, -2, 4077}, {0, -1, 4777}, {1, 0, 10}}},  // 2
    {5041, 7, {{-1, -3, 1869}, {-1, -2, 1151}, {-1, -1, 475}, {0, -3, 2210}, {0, -2, 3521}, {0, -1, 4613}, {1, 0, 24}}},  // 3
    {5006, 7, {{-1, -3, 2810}, {-1, -2, 1806}, {-1, -1, 729}, {0, -3, 1302}, {0, -2, 2833}, {0, -1, 4357}, {1, 0, 43}}},  // 4
    {4945, 7, {{-1, -3, 3548}, {-1, -2, 2521}, {-1, -1, 1033}, {0, -3, 587}, {0, -2, 2118}, {0, -1, 4035}, {1, 0, 69}}},  // 5
    {4904, 8, {{-2, -3, 37}, {-1, -3, 3866}, {-1, -2, 3228}, {-1, -1, 1393}, {0, -3, 135}, {0, -2, 1469}, {0, -1, 3702}, {1, 0, 103}}},  // 6
    {4808, 7, {{-2, -3, 468}, {-1, -3, 3600}, {-1, -2, 3768}, {-1, -1, 1778}, {0, -2, 911}, {0, -1, 3312}, {1, 0, 143}}},  // 7
    {4736, 7, {{-2, -3, 1199}, {-1, -3, 2901}, {-1, -2, 4098}, {-1, -1, 2198}, {0, -2, 489}, {0, -1, 2939}, {1, 0, 193}}},  // 8
    {4638, 8, {{-2, -3, 2100}, {-2, -2, 256}, {-1, -3, 1977}, {-1, -2, 4118}, {-1, -1, 2612}, {0, -2, 190}, {0, -1, 2560}, {1, 0, 251}}},  // 9
    {4546, 7, {{-2, -3, 2895}, {-2, -2, 721}, {-1, -3, 1106}, {-1, -2, 3851}, {-1, -1, 3011}, {0, -1, 2205}, {1, 0, 321}}},  // 10
    {4430, 8, {{-3, -3, 178}, {-2, -3, 3242}, {-2, -2, 1356}, {-1, -3, 452}, {-1, -2, 3326}, {-1, -1, 3348}, {0, -1, 1866}, {1, 0, 402}}},  // 11
    {4312, 8, {{-3, -3, 762}, {-2, -3, 2999}, {-2, -2, 2079}, {-1, -3, 67}, {-1, -2, 2658}, {-1, -1, 3609}, {0, -1, 1559}, {1, 0, 494}}},  // 12
    {4175, 8, {{-3, -3, 1585}, {-2, -3, 2271}, {-2, -2, 2731}, {-1, -2, 1945}, {-1, -1, 3757}, {0, -1, 1281}, {1, 0, 596}, {2, 1, 130}}},  // 13
    {4067, 9, {{-3, -3, 2330}, {-2, -3, 1393}, {-2, -2, 3176}, {-1, -2, 1301}, {-1, -1, 3823}, {0, -1, 1048}, {1, 0, 715}, {2, 1, 399}, {3, 2, 166}}},  // 14
    {4021, 9, {{-3, -3, 2628}, {-2, -3, 648}, {-2, -2, 3328}, {-1, -2, 783}, {-1, -1, 3835}, {0, -1, 860}, {1, 0, 860}, {2, 1, 783}, {3, 2, 648}}},  // 15
};

// The other directions are mirror images of the measured ones: 16..30 mirror
// 14..0 about the upper-left diagonal, 31..59 mirror 29..1 about the rows.
constexpr std::array<LineKernel, 60> deriveLineKernels() {
    std::array<LineKernel, 60> kernels{};
    for (int k = 0; k < 16; ++k) kernels[k] = kMeasuredLineKernels[k];
    for (int k = 16; k <= 30; ++k) {
        kernels[k] = kernels[30 - k];
        for (LineTap& tap : kernels[k].taps) tap = {tap.dx, tap.dy, tap.weight};
    }
    for (int k = 31; k < 60; ++k) {
        kernels[k] = kernels[60 - k];
        for (LineTap& tap : kernels[k].taps) tap = {static_cast<int8_t>(-tap.dy), tap.dx, tap.weight};
    }
    return kernels;
}

constexpr std::array<LineKernel, 60> kDerivedLineKernels = deriveLineKernels();

constexpr bool weightsSumToOne(const LineKernel& kernel) {
    int32_t sum = kernel.centreWeight;
    for (int t = 0; t < kernel.tapCount; ++t) sum += 2 * kernel.taps[t].weight;
    return sum >= 32768 - 4 && sum <= 32768 + 4;
}

constexpr bool tapsStayWithinThreePixels(const LineKernel& kernel) {
    for (const LineTap& tap : kernel.taps)
        if (tap.dy < -3 || tap.dy > 3 || tap.dx < -3 || tap.dx > 3) return false;
    return kernel.tapCount >= 3 && kernel.tapCount <= 9;
}

constexpr bool allKernelsWellFormed() {
    for (const LineKernel& kernel : kDerivedLineKernels)
        if (!weightsSumToOne(kernel) || !tapsStayWithinThreePixels(kernel)) return false;
    return true;
}
static_assert(allKernelsWellFormed(), "line kernels must weigh 32768 within 4 and reach at most 3 pixels");

}  // namespace

#define KV_TEN_KERNELS(b)                                                                                     \
    kDerivedLineKernels[b], kDerivedLineKernels[b + 1], kDerivedLineKernels[b + 2], kDerivedLineKernels[b + 3], \
        kDerivedLineKernels[b + 4], kDerivedLineKernels[b + 5], kDerivedLineKernels[b + 6],                     \
        kDerivedLineKernels[b + 7], kDerivedLineKernels[b + 8], kDerivedLineKernels[b + 9]
const LineKernel kLineKernels[60] = {KV_TEN_KERNELS(0),  KV_TEN_KERNELS(10), KV_TEN_KERNELS(20),
                                     KV_TEN_KERNELS(30), KV_TEN_KERNELS(40), KV_TEN_KERNELS(50)};
#undef KV_TEN_KERNELS

namespace {

// The four-pixel frame: the centre always counts, each tap pixel only when it
// lies inside the image, and the result is normalised by the weights counted.
uint8_t filterFramePixel(const EntryRowRing& rows, const LineKernel& kernel, int32_t x, int32_t y, int32_t width,
                         int32_t height) {
    int32_t sum = kernel.centreWeight * rows.row(y)[x];
    int32_t weights = kernel.centreWeight;
    for (int32_t t = 0; t < kernel.tapCount; ++t) {
        const LineTap& tap = kernel.taps[t];
        for (int32_t side = -1; side <= 1; side += 2) {
            const int32_t xx = x + side * tap.dx;
            const int32_t yy = y + side * tap.dy;
            if (xx < 0 || xx >= width || yy < 0 || yy >= height) continue;
            sum += tap.weight * rows.row(yy)[xx];
            weights += tap.weight;
        }
    }
    return static_cast<uint8_t>(sum / weights);
}

// A run of up to four pixels of one block, all at least three pixels from
// every border; window[3 + dy] holds row y + dy.
void filterInteriorRun(const uint8_t* const (&window)[7], const LineKernel& kernel, int32_t x0, int32_t count,
                       uint8_t* out) {
    int32_t sums[4] = {0, 0, 0, 0};
    const uint8_t* centre = window[3] + x0;
    for (int32_t t = 0; t < count; ++t) sums[t] = kernel.centreWeight * centre[t];
    for (int32_t k = 0; k < kernel.tapCount; ++k) {
        const LineTap& tap = kernel.taps[k];
        const uint8_t* forward = window[3 + tap.dy] + x0 + tap.dx;
        const uint8_t* backward = window[3 - tap.dy] + x0 - tap.dx;
        const int32_t w = tap.weight;
        if (count == 4) {
            for (int32_t t = 0; t < 4; ++t) sums[t] += w * (forward[t] + backward[t]);
        } else {
            for (int32_t t = 0; t < count; ++t) sums[t] += w * (forward[t] + backward[t]);
        }
    }
    for (int32_t t = 0; t < count; ++t) out[x0 + t] = static_cast<uint8_t>(sums[t] >> 15);
}

// Directions 0..59 choose a kernel; 127 (no direction), and any other value,
// leave the pixel as it is.
inline bool isFilterDirection(uint8_t direction) { return direction < 60; }

}  // namespace

void filterAlongLines(uint8_t* image, const uint8_t* directions, int32_t width, int32_t height) {
    if (!fitsInPlaceStages(width, height)) return;
    const int32_t gw = width / 4;
    EntryRowRing rows(image, width, height);

    for (int32_t y = 0; y < height; ++y) {
        rows.advanceTo(y);
        uint8_t* out = image + static_cast<std::size_t>(y) * width;
        const bool interiorRow = y >= 4 && y <= height - 5;

        for (int32_t x = 0; x < width; ++x) {
            if (interiorRow && x == 4) {
                const uint8_t* const window[7] = {rows.row(y - 3), rows.row(y - 2), rows.row(y - 1), rows.row(y),
                                                  rows.row(y + 1), rows.row(y + 2), rows.row(y + 3)};
                const uint8_t* blockRow = directions + (y >> 2) * gw;
                const int32_t end = width - 4;
                while (x < end) {
                    const int32_t blockEnd = (x | 3) + 1;
                    const int32_t count = (blockEnd < end ? blockEnd : end) - x;
                    const uint8_t direction = blockRow[x >> 2];
                    if (isFilterDirection(direction))
                        filterInteriorRun(window, kLineKernels[direction], x, count, out);
                    x += count;
                }
            }
            const uint8_t direction = directions[frameBlockIndex(x, y, width, height)];
            if (isFilterDirection(direction))
                out[x] = filterFramePixel(rows, kLineKernels[direction], x, y, width, height);
        }
    }
}

}  // namespace kv
