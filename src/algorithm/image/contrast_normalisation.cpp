#include "algorithm/image/contrast_normalisation.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The quotient of one window clipped to the row: the sum of columnSums over
// x - Radius .. x + Radius inside the row, by the number of those columns
// times rowCount.
template <int32_t Radius, typename Sum>
uint8_t clippedWindowQuotient(const Sum* columnSums, int32_t x, int32_t width, int32_t rowCount) {
    const int32_t from = std::max(0, x - Radius);
    const int32_t to = std::min(width - 1, x + Radius);
    int32_t sum = 0;
    for (int32_t i = from; i <= to; ++i) sum += columnSums[i];
    return static_cast<uint8_t>(divide(kWindowReciprocals, sum, (to - from + 1) * rowCount));
}

// Quotients of a row of window sums: for each x, the sum of columnSums over
// x - Radius .. x + Radius (clipped to the row), divided by the number of
// those columns times rowCount. Every column sum is at most 255 rowCount.
template <int32_t Radius>
void windowQuotients(const int32_t* columnSums, int32_t width, int32_t rowCount, uint8_t* out) {
    // Columns Radius .. width - Radius - 1 see a full window.
    const int32_t fullFrom = std::min(Radius, width);
    const int32_t fullTo = std::max(fullFrom, width - Radius);
    auto clipped = [&](int32_t x) { out[x] = clippedWindowQuotient<Radius>(columnSums, x, width, rowCount); };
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

#if defined(__SSE2__)
// The same pass with SSE2. Column sums stay below 9 x 255 and window sums
// below 81 x 255, so both are 16-bit lanes; a full window's quotient is a
// 16-bit high multiply by a rounded-up reciprocal and a shift, exact by the
// argument above with 2^(16 + shift) in place of 2^shift.
struct WindowDivisor {
    uint16_t multiplier;
    int32_t shift;
};

constexpr int32_t kLargestWindowSum = 255 * kLargestWindow;
static_assert(kLargestWindowSum <= 0xFFFF);

// For d >= 2: shift = floor(log2 d) - (1 if d is a power of two), so that
// the multiplier ceil(2^(16 + shift) / d) fits 16 bits.
constexpr std::array<WindowDivisor, kLargestWindow + 1> makeWindowDivisors() {
    std::array<WindowDivisor, kLargestWindow + 1> divisors{};
    for (uint32_t d = 2; d <= kLargestWindow; ++d) {
        int32_t shift = 0;
        while ((2u << shift) <= d) ++shift;
        if ((d & (d - 1)) == 0) --shift;
        const uint64_t scale = uint64_t{1} << (16 + shift);
        divisors[d] = {static_cast<uint16_t>((scale + d - 1) / d), shift};
    }
    return divisors;
}
constexpr std::array<WindowDivisor, kLargestWindow + 1> kWindowDivisors = makeWindowDivisors();

constexpr bool windowDivisorsExact() {
    for (uint64_t d = 2; d <= kLargestWindow; ++d) {
        const uint64_t scale = uint64_t{1} << (16 + kWindowDivisors[d].shift);
        const uint64_t m = kWindowDivisors[d].multiplier;
        if (m == 0 || m * d < scale) return false;
        // Every sum of d values up to 255 gives its exact quotient.
        if (255 * d * (m * d - scale) >= scale) return false;
    }
    return true;
}
static_assert(windowDivisorsExact());

inline __m128i loadWords(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeWords(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i loadBytes(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// sums[x] += bytes[x] (Sign +1) or -= (Sign -1) for x = 0 .. width - 1.
template <int32_t Sign>
void addBytesToSums(uint16_t* sums, const uint8_t* bytes, int32_t width) {
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i b = loadBytes(bytes + x);
        const __m128i low = _mm_unpacklo_epi8(b, zero);
        const __m128i high = _mm_unpackhi_epi8(b, zero);
        storeWords(sums + x, Sign > 0 ? _mm_add_epi16(loadWords(sums + x), low) : _mm_sub_epi16(loadWords(sums + x), low));
        storeWords(sums + x + 8,
                   Sign > 0 ? _mm_add_epi16(loadWords(sums + x + 8), high) : _mm_sub_epi16(loadWords(sums + x + 8), high));
    }
    for (; x < width; ++x) sums[x] = static_cast<uint16_t>(sums[x] + Sign * bytes[x]);
}

// windowQuotients on 16-bit column sums.
template <int32_t Radius>
void windowQuotientsSse2(const uint16_t* columnSums, int32_t width, int32_t rowCount, uint8_t* out) {
    const int32_t fullFrom = std::min(Radius, width);
    const int32_t fullTo = std::max(fullFrom, width - Radius);
    auto clipped = [&](int32_t x) { out[x] = clippedWindowQuotient<Radius>(columnSums, x, width, rowCount); };
    for (int32_t x = 0; x < fullFrom; ++x) clipped(x);
    const int32_t divisor = (2 * Radius + 1) * rowCount;
    int32_t x = fullFrom;
    if (divisor >= 2) {
        const __m128i multiplier = _mm_set1_epi16(static_cast<short>(kWindowDivisors[divisor].multiplier));
        const __m128i shift = _mm_cvtsi32_si128(kWindowDivisors[divisor].shift);
        for (; x + 8 <= fullTo; x += 8) {
            __m128i sum = loadWords(columnSums + x - Radius);
            for (int32_t k = -Radius + 1; k <= Radius; ++k) sum = _mm_add_epi16(sum, loadWords(columnSums + x + k));
            const __m128i quotient = _mm_srl_epi16(_mm_mulhi_epu16(sum, multiplier), shift);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(quotient, quotient));
        }
    }
    for (; x < fullTo; ++x) {
        int32_t sum = 0;
        for (int32_t k = -Radius; k <= Radius; ++k) sum += columnSums[x + k];
        out[x] = static_cast<uint8_t>(divide(kWindowReciprocals, sum, divisor));
    }
    for (x = fullTo; x < width; ++x) clipped(x);
}

// term[x] = |row[x] - mean[x]|, added to the deviation sums.
void addDeviationTerms(const uint8_t* row, const uint8_t* mean, uint8_t* term, uint16_t* deviationSums, int32_t width) {
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i p = loadBytes(row + x);
        const __m128i m = loadBytes(mean + x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(term + x), _mm_or_si128(_mm_subs_epu8(p, m), _mm_subs_epu8(m, p)));
    }
    for (; x < width; ++x) term[x] = static_cast<uint8_t>(std::abs(row[x] - mean[x]));
    addBytesToSums<+1>(deviationSums, term, width);
}

// stretchRow: the ranges and numerators 16 pixels at a time (lo = m - d
// and hi = m + d saturate at 0 and 255), the quotients by the range's
// reciprocal one by one.
void stretchRowSse2(uint8_t* row, const uint8_t* mean, const uint8_t* deviation, int32_t width) {
    std::array<uint8_t, kMaxWidth> ranges;
    std::array<uint16_t, kMaxWidth> numerators;
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i p = loadBytes(row + x);
        const __m128i m = loadBytes(mean + x);
        const __m128i d = loadBytes(deviation + x);
        const __m128i lo = _mm_subs_epu8(m, d);
        const __m128i hi = _mm_adds_epu8(m, d);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ranges.data() + x), _mm_sub_epi8(hi, lo));
        const __m128i above = _mm_sub_epi8(_mm_min_epu8(_mm_max_epu8(p, lo), hi), lo);
        const __m128i low = _mm_unpacklo_epi8(above, zero);
        const __m128i high = _mm_unpackhi_epi8(above, zero);
        storeWords(numerators.data() + x, _mm_sub_epi16(_mm_slli_epi16(low, 8), low));
        storeWords(numerators.data() + x + 8, _mm_sub_epi16(_mm_slli_epi16(high, 8), high));
    }
    for (; x < width; ++x) {
        const Stretch s = stretchOf(row[x], mean[x], deviation[x]);
        ranges[x] = static_cast<uint8_t>(s.range);
        numerators[x] = static_cast<uint16_t>(s.numerator);
    }
    for (x = 0; x < width; ++x) {
        const uint32_t quotient = (numerators[x] * kStretchReciprocals.of[ranges[x]]) >> kStretchReciprocals.shift;
        row[x] = ranges[x] == 0 ? row[x] : static_cast<uint8_t>(quotient);
    }
}

void normaliseContrastSse2(uint8_t* image, int32_t width, int32_t height) {
    std::array<uint16_t, kMaxWidth> pixelSums{};
    std::array<uint16_t, kMaxWidth> deviationSums{};
    std::array<std::array<uint8_t, kMaxWidth>, kMeanRingRows> means;
    std::array<std::array<uint8_t, kMaxWidth>, kTermRingRows> terms;

    for (int32_t t = -kMeanRadius; t < height + kDeviationRadius; ++t) {
        const int32_t entering = t + kMeanRadius;
        if (entering >= 0 && entering < height) addBytesToSums<+1>(pixelSums.data(), image + entering * width, width);

        if (t >= 0 && t < height) {
            const int32_t leaving = t - kMeanRadius - 1;
            if (leaving >= 0) addBytesToSums<-1>(pixelSums.data(), image + leaving * width, width);
            uint8_t* mean = means[t & (kMeanRingRows - 1)].data();
            windowQuotientsSse2<kMeanRadius>(pixelSums.data(), width, clippedSpan(t, kMeanRadius, height), mean);
            addDeviationTerms(image + t * width, mean, terms[t & (kTermRingRows - 1)].data(), deviationSums.data(), width);
        }

        const int32_t y = t - kDeviationRadius;
        if (y >= 0 && y < height) {
            const int32_t leaving = y - kDeviationRadius - 1;
            if (leaving >= 0) addBytesToSums<-1>(deviationSums.data(), terms[leaving & (kTermRingRows - 1)].data(), width);
            std::array<uint8_t, kMaxWidth> deviation;
            windowQuotientsSse2<kDeviationRadius>(deviationSums.data(), width, clippedSpan(y, kDeviationRadius, height),
                                                  deviation.data());
            stretchRowSse2(image + y * width, means[y & (kMeanRingRows - 1)].data(), deviation.data(), width);
        }
    }
}
#endif

}  // namespace

int32_t stretchContrast(int32_t p, int32_t mean, int32_t deviation) {
    const Stretch s = stretchOf(p, mean, deviation);
    if (s.range <= 0) return p;
    return divide(kStretchReciprocals, s.numerator, s.range);
}

void normaliseContrast(uint8_t* image, int32_t width, int32_t height) {
#if defined(__SSE2__)
    if (width < 1 || height < 1 || width > kMaxWidth) return;
    normaliseContrastSse2(image, width, height);
#else
    normaliseContrastPlain(image, width, height);
#endif
}

void normaliseContrastPlain(uint8_t* image, int32_t width, int32_t height) {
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
