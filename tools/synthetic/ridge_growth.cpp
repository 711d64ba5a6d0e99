#include "ridge_growth.h"

#include "portable_math.h"
#include "random_source.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvsynth {

namespace {

constexpr int32_t kRadius = 7;
constexpr int32_t kSpan = 2 * kRadius + 1;  // 15 rows
constexpr int32_t kRowTaps = 16;            // 15 columns and a zero, for whole vector lanes
constexpr int32_t kTaps = kSpan * kRowTaps;
constexpr int32_t kWeightShift = 12;  // filter weights in units of 1/4096
// Response of a filter to a unit ridge wave of its own direction and period:
// above 1, so that repeated passes drive the ridges to full height.
constexpr double kGrowthGain = 1.8;
// The filters' Gaussian window: longer along the ridges than across them, so
// that ridges run on rather than break up.
constexpr double kSigmaAlong = 5.0;
constexpr double kSigmaAcrossPerPeriod = 0.42;
constexpr double kLongestSigma = 3.8;
// One seed per kSeedSpacing x kSeedSpacing pixels of the area.
constexpr int64_t kSeedSpacing = 32;

// The bank of filters, made once: for direction d and period p,
// exp(-u^2 / (2 sigmaAlong^2) - v^2 / (2 sigmaAcross^2)) cos(2 pi v / period)
// with u along the ridges and v across them, less its mean so that flat
// areas stay flat, scaled to the growth gain.
class FilterBank {
public:
    FilterBank() : weights_(static_cast<std::size_t>(kFilterDirections) * kFilterPeriods * kTaps, 0) {
        for (int32_t d = 0; d < kFilterDirections; ++d)
            for (int32_t p = 0; p < kFilterPeriods; ++p) makeFilter(d, p);
    }
    const int16_t* filter(uint16_t index) const { return weights_.data() + static_cast<std::size_t>(index) * kTaps; }

private:
    void makeFilter(int32_t direction, int32_t periodIndex) {
        const double angle = kPi * direction / kFilterDirections;
        const double period = kFilterShortestPeriod + kFilterPeriodStep * periodIndex;
        const double sigmaAcross = std::min(kSigmaAcrossPerPeriod * period, kLongestSigma);
        const double tx = portableCos(angle);  // along the ridges
        const double ty = portableSin(angle);
        const double nx = -portableSin(angle);  // the normal to the ridges
        const double ny = portableCos(angle);
        double envelope[kSpan][kSpan];
        double wave[kSpan][kSpan];
        double envelopeSum = 0;
        double dcSum = 0;
        for (int32_t r = 0; r < kSpan; ++r)
            for (int32_t c = 0; c < kSpan; ++c) {
                const double x = c - kRadius;
                const double y = r - kRadius;
                const double v = x * nx + y * ny;
                const double u = x * tx + y * ty;
                envelope[r][c] = portableExp(-v * v / (2 * sigmaAcross * sigmaAcross) -
                                             u * u / (2 * kSigmaAlong * kSigmaAlong));
                wave[r][c] = portableCos(2 * kPi * v / period);
                envelopeSum += envelope[r][c];
                dcSum += envelope[r][c] * wave[r][c];
            }
        const double mean = dcSum / envelopeSum;
        double response = 0;
        for (int32_t r = 0; r < kSpan; ++r)
            for (int32_t c = 0; c < kSpan; ++c) response += envelope[r][c] * (wave[r][c] - mean) * wave[r][c];
        const double scale = kGrowthGain * (1 << kWeightShift) / response;
        int16_t* out = weights_.data() + (static_cast<std::size_t>(direction) * kFilterPeriods + periodIndex) * kTaps;
        for (int32_t r = 0; r < kSpan; ++r)
            for (int32_t c = 0; c < kSpan; ++c)
                out[r * kRowTaps + c] =
                    static_cast<int16_t>(std::floor(envelope[r][c] * (wave[r][c] - mean) * scale + 0.5));
    }

    std::vector<int16_t> weights_;
};

const FilterBank& filterBank() {
    static const FilterBank bank;
    return bank;
}

// One filter response. Integer sums do not depend on their order, so the
// vector form below gives the same value as the plain one.
#if defined(__SSE2__)
int32_t filterAt(const int16_t* weights, const int16_t* window, std::ptrdiff_t stride) {
    __m128i sums = _mm_setzero_si128();
    for (int32_t r = 0; r < kSpan; ++r) {
        const int16_t* w = weights + r * kRowTaps;
        const int16_t* p = window + r * stride;
        const __m128i left = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m128i right = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)));
        sums = _mm_add_epi32(sums, _mm_add_epi32(left, right));
    }
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sums);
}
#else
int32_t filterAt(const int16_t* weights, const int16_t* window, std::ptrdiff_t stride) {
    int32_t sum = 0;
    for (int32_t r = 0; r < kSpan; ++r)
        for (int32_t c = 0; c < kRowTaps; ++c) sum += weights[r * kRowTaps + c] * window[r * stride + c];
    return sum;
}
#endif

}  // namespace

uint16_t ridgeFilterIndex(double ridgeAngle, double period) {
    double turns = ridgeAngle / kPi;
    turns -= std::floor(turns);
    int32_t d = static_cast<int32_t>(std::floor(turns * kFilterDirections + 0.5));
    if (d >= kFilterDirections) d -= kFilterDirections;
    int32_t p = static_cast<int32_t>(std::floor((period - kFilterShortestPeriod) / kFilterPeriodStep + 0.5));
    p = std::clamp(p, 0, kFilterPeriods - 1);
    return static_cast<uint16_t>(d * kFilterPeriods + p);
}

std::vector<int16_t> growRidges(const GrowthArea& area, uint64_t seed, int32_t passes) {
    const FilterBank& bank = filterBank();
    // Two padded planes: kRadius zero pixels around, one more column on the
    // right for the sixteenth tap.
    const std::ptrdiff_t stride = area.width + 2 * kRadius + 1;
    const std::size_t planeSize = static_cast<std::size_t>(stride) * (area.height + 2 * kRadius);
    std::vector<int16_t> current(planeSize, 0);
    std::vector<int16_t> next(planeSize, 0);
    auto at = [&](std::vector<int16_t>& plane, int32_t x, int32_t y) -> int16_t& {
        return plane[static_cast<std::size_t>((y + kRadius) * stride + x + kRadius)];
    };

    // Seeds: single crests or valley bottoms scattered over the area, about
    // one per kSeedSpacing x kSeedSpacing pixels. Ridges grow out of each and
    // meet where they meet; fewer seeds, fewer places where ridges must end
    // or fork to join up.
    int64_t areaPixels = 0;
    for (int32_t y = 0; y < area.height; ++y) areaPixels += area.rowEnd[y] - area.rowStart[y];
    RandomSource random(seed);
    const int64_t seeds = areaPixels / (kSeedSpacing * kSeedSpacing) + 1;
    for (int64_t k = 0; k < seeds && areaPixels > 0;) {
        const int32_t y = random.below(area.height);
        const int32_t width = area.rowEnd[y] - area.rowStart[y];
        if (width <= 0) continue;
        const int32_t x = area.rowStart[y] + random.below(width);
        at(current, x, y) = static_cast<int16_t>(random.chance(0.5) ? kRidgeCrest : -kRidgeCrest);
        ++k;
    }

    for (int32_t pass = 0; pass < passes; ++pass) {
        for (int32_t y = 0; y < area.height; ++y) {
            const uint16_t* filters = area.filters.data() + static_cast<std::size_t>(y) * area.width;
            for (int32_t x = area.rowStart[y]; x < area.rowEnd[y]; ++x) {
                const int16_t* window = current.data() + static_cast<std::size_t>(y * stride + x);
                const int32_t sum = filterAt(bank.filter(filters[x]), window, stride);
                at(next, x, y) = static_cast<int16_t>(std::clamp(sum >> kWeightShift, -kRidgeCrest, kRidgeCrest));
            }
        }
        current.swap(next);
    }

    std::vector<int16_t> ridges(static_cast<std::size_t>(area.width) * area.height, 0);
    for (int32_t y = 0; y < area.height; ++y)
        for (int32_t x = area.rowStart[y]; x < area.rowEnd[y]; ++x)
            ridges[static_cast<std::size_t>(y) * area.width + x] = at(current, x, y);
    return ridges;
}

}  // namespace kvsynth
