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

// Quotients by multiplying with a rounded-up reciprocal and shifting, in 32
// bits. For a divisor d, m = ceil(2^shift / d) = (2^shift + e) / d with
// 0 <= e < d, and a dividend n = q d + r (0 <= r < d) gives
// n m / 2^shift = q + r / d + n e / (d 2^shift): the exact quotient q as
// long as n e < 2^shift, which holds for every n up to 255 d when
// 255 d e < 2^shift. The product must also fit 32 bits.
struct Reciprocals {
    int32_t shift;
    std::array<uint32_t, 256> of;  // of[0] unused (0)
};

constexpr Reciprocals makeReciprocals(int32_t shift, int32_t largestDivisor) {
    Reciprocals r{shift, {}};
    for (uint64_t d = 1; d <= static_cast<uint64_t>(largestDivisor); ++d)
        r.of[d] = static_cast<uint32_t>(((uint64_t{1} << shift) + d - 1) / d);
    return r;
}

constexpr bool exactUpTo255Times(const Reciprocals& r, int32_t largestDivisor) {
    for (uint64_t d = 1; d <= static_cast<uint64_t>(largestDivisor); ++d) {
        const uint64_t e = r.of[d] * d - (uint64_t{1} << r.shift);
        if (255 * d * e >= (uint64_t{1} << r.shift)) return false;
        if (255 * d * r.of[d] > 0xFFFFFFFFu) return false;
    }
    return true;
}

// Window means: sums of at most 9 x 9 pixels, or of as many deviation terms.
constexpr int32_t kLargestWindow = (2 * kDeviationRadius + 1) * (2 * kDeviationRadius + 1);
constexpr Reciprocals kWindowReciprocals = makeReciprocals(21, kLargestWindow);
static_assert(exactUpTo255Times(kWindowReciprocals, kLargestWindow));

// The stretch: (p - lo) x 255 by hi - lo, a range of 1..255.
constexpr Reciprocals kStretchReciprocals = makeReciprocals(24, 255);
static_assert(exactUpTo255Times(kStretchReciprocals, 255));

inline int32_t divide(const Reciprocals& r, int32_t n, int32_t divisor) {
    return static_cast<int32_t>((static_cast<uint32_t>(n) * r.of[divisor]) >> r.shift);
}

// Quotients of a row of window sums: for each x, the sum of columnSums over
// x - Radius .. x + Radius (clipped to the row), divided by the number of
// those columns times rowCount. Every column sum is at most 255 rowCount.
template <int32_t Radius>
void windowQuotients(const int32_t* columnSums, int32_t width, int32_t rowCount, uint8_t* out) {
    // Columns Radius .. width - Radius - 1 see a full window.
    const int32_t fullFrom = std::min(Radius, width);
    const int32_t fullTo = std::max(fullFrom, width - Radius);
    auto clipped = [&](int32_t x) {
        const int32_t from = std::max(0, x - Radius);
        const int32_t to = std::min(width - 1, x + Radius);
        int32_t sum = 0;
        for (int32_t i = from; i <= to; ++i) sum += columnSums[i];
        out[x] = static_cast<uint8_t>(divide(kWindowReciprocals, sum, (to - from + 1) * rowCount));
    };
    for (int32_t x = 0; x < fullFrom; ++x) clipped(x);
    const uint32_t reciprocal = kWindowReciprocals.of[(2 * Radius + 1) * rowCount];
    for (int32_t x = fullFrom; x < fullTo; ++x) {
        int32_t sum = 0;
        for (int32_t k = -Radius; k <= Radius; ++k) sum += columnSums[x + k];
        out[x] = static_cast<uint8_t>((static_cast<uint32_t>(sum) * reciprocal) >> kWindowReciprocals.shift);
    }
    for (int32_t x = fullTo; x < width; ++x) clipped(x);
}

int32_t clippedSpan(int32_t i, int32_t radius, int32_t size) {
    return std::min(size - 1, i + radius) - std::max(0, i - radius) + 1;
}

// The stretch of a pixel against lo = m - d and hi = m + d, clipped to
// 0..255: with p clamped to lo .. hi, (p - lo) x 255 / (hi - lo) is 0 at or
// below lo and 255 at or above hi. hi - lo is 0 only when d is 0; the pixel
// then keeps its value.
struct Stretch {
    int32_t range;      // hi - lo
    int32_t numerator;  // (p clamped to lo .. hi) - lo, times 255
};

inline Stretch stretchOf(int32_t p, int32_t mean, int32_t deviation) {
    const int32_t lo = std::max(0, mean - deviation);
    const int32_t hi = std::min(255, mean + deviation);
    return {hi - lo, std::min(std::max(p - lo, 0), hi - lo) * 255};
}

// One row of the stretch, in two passes: the ranges and numerators for all
// pixels, then the quotients.
void stretchRow(uint8_t* row, const uint8_t* mean, const uint8_t* deviation, int32_t width) {
    std::array<uint8_t, kMaxWidth> ranges;
    std::array<uint16_t, kMaxWidth> numerators;
    for (int32_t x = 0; x < width; ++x) {
        const Stretch s = stretchOf(row[x], mean[x], deviation[x]);
        ranges[x] = static_cast<uint8_t>(s.range);
        numerators[x] = static_cast<uint16_t>(s.numerator);
    }
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t quotient = (numerators[x] * kStretchReciprocals.of[ranges[x]]) >> kStretchReciprocals.shift;
        row[x] = ranges[x] == 0 ? row[x] : static_cast<uint8_t>(quotient);
    }
}

}  // namespace

int32_t stretchContrast(int32_t p, int32_t mean, int32_t deviation) {
    const Stretch s = stretchOf(p, mean, deviation);
    if (s.range <= 0) return p;
    return divide(kStretchReciprocals, s.numerator, s.range);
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
            windowQuotients<kMeanRadius>(pixelSums.data(), width, clippedSpan(t, kMeanRadius, height), mean);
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
            windowQuotients<kDeviationRadius>(deviationSums.data(), width, clippedSpan(y, kDeviationRadius, height),
                                              deviation.data());
            stretchRow(row, mean, deviation.data(), width);
        }
    }
}

}  // namespace kv
