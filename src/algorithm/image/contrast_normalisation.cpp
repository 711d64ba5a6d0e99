#include "algorithm/image/contrast_normalisation.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kv {

namespace {

constexpr int32_t kMeanRadius = 3;       // 7 x 7 mean window
constexpr int32_t kDeviationRadius = 4;  // 9 x 9 deviation window

// Working rows are fixed in size: wider images are left as they are.
constexpr int32_t kMaxWidth = 512;

// Means are needed until their row is normalised, kDeviationRadius rows
// later; deviation terms until they leave the deviation window.
constexpr int32_t kMeanRingRows = 8;       // >= kDeviationRadius + 1, a power of two
constexpr int32_t kTermRingRows = 16;      // >= 2 * kDeviationRadius + 2, a power of two
static_assert(kMeanRingRows >= kDeviationRadius + 1 && (kMeanRingRows & (kMeanRingRows - 1)) == 0);
static_assert(kTermRingRows >= 2 * kDeviationRadius + 2 && (kTermRingRows & (kTermRingRows - 1)) == 0);

// Quotients of the small numbers this stage divides (below 2^16, by divisors
// 1..255), by multiplying with ceil(2^32 / divisor) and shifting: the product
// overshoots n / divisor by less than 2^-16, while a fractional part is at
// most 1 - 1 / divisor, so the integer part is the exact quotient.
struct Reciprocals {
    std::array<uint64_t, 256> of{};
};

constexpr Reciprocals makeReciprocals() {
    Reciprocals r;
    for (uint64_t c = 1; c < 256; ++c) r.of[c] = ((uint64_t{1} << 32) + c - 1) / c;
    return r;
}

constexpr Reciprocals kReciprocals = makeReciprocals();

inline int32_t divideSmall(int32_t n, int32_t divisor) {
    return static_cast<int32_t>((static_cast<uint64_t>(n) * kReciprocals.of[divisor]) >> 32);
}

// Quotients of a row of window sums: for each x, the sum of columnSums over
// x - radius .. x + radius (clipped to the row), divided by the number of
// those columns times rowCount.
void windowQuotients(const int32_t* columnSums, int32_t width, int32_t radius, int32_t rowCount, uint8_t* out) {
    int32_t sum = 0;
    for (int32_t x = 0; x < radius && x < width; ++x) sum += columnSums[x];
    // Columns 0 .. radius - 1 and width - radius .. width - 1 see a clipped
    // window; between them every window is full.
    const int32_t fullFrom = std::min(radius, width);
    const int32_t fullTo = std::max(fullFrom, width - radius);
    auto edge = [&](int32_t x) {
        if (x + radius < width) sum += columnSums[x + radius];
        if (x - radius - 1 >= 0) sum -= columnSums[x - radius - 1];
        const int32_t columns = std::min(width - 1, x + radius) - std::max(0, x - radius) + 1;
        out[x] = static_cast<uint8_t>(divideSmall(sum, columns * rowCount));
    };
    for (int32_t x = 0; x < fullFrom; ++x) edge(x);
    const uint64_t reciprocal = kReciprocals.of[(2 * radius + 1) * rowCount];
    for (int32_t x = fullFrom; x < fullTo; ++x) {
        sum += columnSums[x + radius];
        if (x - radius - 1 >= 0) sum -= columnSums[x - radius - 1];
        out[x] = static_cast<uint8_t>((static_cast<uint64_t>(sum) * reciprocal) >> 32);
    }
    for (int32_t x = fullTo; x < width; ++x) edge(x);
}

int32_t clippedSpan(int32_t i, int32_t radius, int32_t size) {
    return std::min(size - 1, i + radius) - std::max(0, i - radius) + 1;
}

}  // namespace

int32_t stretchContrast(int32_t p, int32_t mean, int32_t deviation) {
    const int32_t lo = mean < deviation ? 0 : mean - deviation;
    const int32_t hi = std::min(255, mean + deviation);
    if (hi - lo <= 0) return p;
    if (p >= hi) return 255;
    if (p > lo) return divideSmall((p - lo) * 255, hi - lo);
    return 0;
}

void normaliseContrast(uint8_t* image, int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > kMaxWidth) return;

    // Per-column sums: pixels of the mean window's rows, and deviation terms
    // |p - m| of the deviation window's rows. A row is normalised only after
    // every window that reads it has taken its entry values: the pixel sums
    // drop a row before it is written, and the deviation terms are kept in a
    // ring of their own.
    std::array<int32_t, kMaxWidth> pixelSums{};
    std::array<int32_t, kMaxWidth> deviationSums{};
    std::array<std::array<uint8_t, kMaxWidth>, kMeanRingRows> means;
    std::array<std::array<uint8_t, kMaxWidth>, kTermRingRows> terms;

    for (int32_t t = -kMeanRadius; t < height + kDeviationRadius; ++t) {
        const int32_t entering = t + kMeanRadius;
        if (entering >= 0 && entering < height) {
            const uint8_t* row = image + entering * width;
            for (int32_t x = 0; x < width; ++x) pixelSums[x] += row[x];
        }

        if (t >= 0 && t < height) {
            const int32_t leaving = t - kMeanRadius - 1;
            if (leaving >= 0) {
                const uint8_t* row = image + leaving * width;
                for (int32_t x = 0; x < width; ++x) pixelSums[x] -= row[x];
            }
            const uint8_t* row = image + t * width;
            uint8_t* mean = means[t & (kMeanRingRows - 1)].data();
            uint8_t* term = terms[t & (kTermRingRows - 1)].data();
            windowQuotients(pixelSums.data(), width, kMeanRadius, clippedSpan(t, kMeanRadius, height), mean);
            for (int32_t x = 0; x < width; ++x) {
                term[x] = static_cast<uint8_t>(std::abs(row[x] - mean[x]));
                deviationSums[x] += term[x];
            }
        }

        const int32_t y = t - kDeviationRadius;  // the row normalised now
        if (y >= 0 && y < height) {
            const int32_t leaving = y - kDeviationRadius - 1;
            if (leaving >= 0) {
                const uint8_t* term = terms[leaving & (kTermRingRows - 1)].data();
                for (int32_t x = 0; x < width; ++x) deviationSums[x] -= term[x];
            }
            uint8_t* row = image + y * width;
            const uint8_t* mean = means[y & (kMeanRingRows - 1)].data();
            std::array<uint8_t, kMaxWidth> deviation;
            windowQuotients(deviationSums.data(), width, kDeviationRadius, clippedSpan(y, kDeviationRadius, height),
                            deviation.data());
            for (int32_t x = 0; x < width; ++x)
                row[x] = static_cast<uint8_t>(stretchContrast(row[x], mean[x], deviation[x]));
        }
    }
}

}  // namespace kv
