#include "algorithm/image/ridge_period.h"

#include "algorithm/image/extraction_context.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

namespace {

// Unit vector along the ridges of each sector, in 1/1024 pixel: x along the
// columns, y along the rows.
struct SectorVector {
    int32_t ux;
    int32_t uy;
};
constexpr SectorVector kSectorVectors[8] = {{1024, 0},   {946, -392}, {724, -724}, {392, -946},
                                            {0, 1024},   {392, 946},  {724, 724},  {946, 392}};

constexpr int32_t kProfileLength = 16;
constexpr int32_t kSamplesAlongRidge = 8;
constexpr int32_t kMinimumDistance = 2;
constexpr int32_t kMaximumDistance = 8;
// Periods are counted in units of 6/5 pixel.
constexpr int32_t kDefaultPeriod = 4;

// Grids up to that of a full captured image fit the smoothing copy; larger
// images get no periods at all.
constexpr int32_t kMaxPeriodGridBlocks = (kCapturedWidth / 4) * (kCapturedHeight / 4);

// v / 1024 rounded to the nearest whole number, halves away from zero.
constexpr int32_t roundScaled(int32_t v) { return v >= 0 ? (v + 512) >> 10 : -((-v + 512) >> 10); }

inline int32_t clampInto(int32_t v, int32_t limit) { return v < 0 ? 0 : (v >= limit ? limit - 1 : v); }

// Where the samples of a profile lie relative to the group centre, per
// sector: sample j of position i at column R((i - 8) uy + (j - 7) ux) and row
// R((8 - i) ux + (j - 7) uy).
struct SampleOffset {
    int8_t dx;
    int8_t dy;
};
using SectorSamples = std::array<SampleOffset, kProfileLength * kSamplesAlongRidge>;

constexpr std::array<SectorSamples, 8> buildSampleOffsets() {
    std::array<SectorSamples, 8> offsets{};
    for (int s = 0; s < 8; ++s) {
        const SectorVector u = kSectorVectors[s];
        for (int32_t i = 0; i < kProfileLength; ++i)
            for (int32_t j = 0; j < kSamplesAlongRidge; ++j)
                offsets[s][i * kSamplesAlongRidge + j] = {
                    static_cast<int8_t>(roundScaled((i - 8) * u.uy + (j - 7) * u.ux)),
                    static_cast<int8_t>(roundScaled((8 - i) * u.ux + (j - 7) * u.uy))};
    }
    return offsets;
}
constexpr std::array<SectorSamples, 8> kSampleOffsets = buildSampleOffsets();

// How far any sample lies from the group centre, in rows or columns.
constexpr int32_t largestSampleReach() {
    int32_t reach = 0;
    for (const SectorSamples& samples : kSampleOffsets)
        for (const SampleOffset& o : samples) {
            reach = o.dx > reach ? o.dx : (-o.dx > reach ? -o.dx : reach);
            reach = o.dy > reach ? o.dy : (-o.dy > reach ? -o.dy : reach);
        }
    return reach;
}
constexpr int32_t kSampleReach = largestSampleReach();

// The grey-level profile across the ridges through the centre of a group:
// 16 positions, each the mean of 8 samples along the ridge on one side.
// Samples beyond the image are taken from its nearest edge.
// linearOffsets, when given, holds dy x width + dx of every sample.
void sampleProfile(const uint8_t* image, int32_t width, int32_t height, int32_t xc, int32_t yc,
                   const SectorSamples& samples, const int32_t* linearOffsets, int32_t (&profile)[kProfileLength]) {
    const bool inside =
        xc - kSampleReach >= 0 && xc + kSampleReach < width && yc - kSampleReach >= 0 && yc + kSampleReach < height;
    const SampleOffset* o = samples.data();
    if (inside && linearOffsets != nullptr) {
        const uint8_t* centre = image + yc * width + xc;
        for (int32_t i = 0; i < kProfileLength; ++i) {
            const int32_t* at = linearOffsets + i * kSamplesAlongRidge;
            int32_t sum = 0;
            for (int32_t j = 0; j < kSamplesAlongRidge; ++j) sum += centre[at[j]];
            profile[i] = sum >> 3;
        }
        return;
    }
    if (inside) {
        const uint8_t* centre = image + yc * width + xc;
        for (int32_t i = 0; i < kProfileLength; ++i) {
            int32_t sum = 0;
            for (int32_t j = 0; j < kSamplesAlongRidge; ++j, ++o) sum += centre[o->dy * width + o->dx];
            profile[i] = sum >> 3;
        }
        return;
    }
    for (int32_t i = 0; i < kProfileLength; ++i) {
        int32_t sum = 0;
        for (int32_t j = 0; j < kSamplesAlongRidge; ++j, ++o)
            sum += image[clampInto(yc + o->dy, height) * width + clampInto(xc + o->dx, width)];
        profile[i] = sum >> 3;
    }
}

// Scans the differences for turning points: a rise (sign +1) sets the marker
// to the position after it, a following fall records the middle between the
// marker and the position after the fall. Sign -1 finds valleys instead.
// Adds the distances between consecutive recorded positions that lie in
// 2..8 to sum and count.
void addTurningPointDistances(const int32_t (&differences)[kProfileLength - 1], int32_t sign, int32_t& sum,
                              int32_t& count) {
    int32_t marker = 0;
    int32_t previous = -1;
    for (int32_t k = 1; k < kProfileLength; ++k) {
        const int32_t d = sign * differences[k - 1];
        if (d > 0) {
            marker = k;
        } else if (d < 0 && marker >= 1) {
            const int32_t position = (k + marker) >> 1;
            marker = 0;
            if (previous >= 0) {
                const int32_t distance = position - previous;
                if (distance >= kMinimumDistance && distance <= kMaximumDistance) {
                    sum += distance;
                    ++count;
                }
            }
            previous = position;
        }
    }
}

#if !defined(__SSE2__)
// Both scans of addTurningPointDistances in one pass, without branches:
// every step works out what a rise, a fall after a rise, and a recorded
// position would change, and keeps it only when it happens.
void addTurningPointDistancesBranchless(const int32_t (&differences)[kProfileLength - 1], int32_t& sum,
                                        int32_t& count) {
    int32_t peakMarker = 0;
    int32_t valleyMarker = 0;
    int32_t previousPeak = -1;
    int32_t previousValley = -1;
    for (int32_t k = 1; k < kProfileLength; ++k) {
        const int32_t d = differences[k - 1];
        const auto turn = [&](int32_t& marker, int32_t& previous, bool rise, bool fall) {
            const bool recorded = fall && marker >= 1;
            const int32_t position = (k + marker) >> 1;
            const int32_t distance = position - previous;
            const bool counted =
                recorded && previous >= 0 && distance >= kMinimumDistance && distance <= kMaximumDistance;
            sum += counted ? distance : 0;
            count += counted ? 1 : 0;
            previous = recorded ? position : previous;
            marker = rise ? k : (recorded ? 0 : marker);
        };
        turn(peakMarker, previousPeak, d > 0, d < 0);
        turn(valleyMarker, previousValley, d < 0, d > 0);
    }
}
#endif

#if defined(__SSE2__)
// Both scans with SSE2, one byte lane for each k (0..15, lane 0 holding no
// difference). A fall at k is recorded as a peak exactly when the last
// non-zero difference before k is a rise, whose k is then the marker (a
// record or a fall without one leaves the marker 0 until the next rise);
// likewise a rise for a valley after a fall. Each lane learns the last
// non-zero difference before it, as 2k + 1 for a rise and 2k for a fall,
// from a running maximum over the lanes; recorded positions only grow
// along a scan (the next record's marker lies after this record's fall),
// so a running maximum of them gives each record its predecessor.
inline __m128i maximumOfLanesBefore(__m128i v) {
    v = _mm_slli_si128(v, 1);
    v = _mm_max_epu8(v, _mm_slli_si128(v, 1));
    v = _mm_max_epu8(v, _mm_slli_si128(v, 2));
    v = _mm_max_epu8(v, _mm_slli_si128(v, 4));
    return _mm_max_epu8(v, _mm_slli_si128(v, 8));
}

void addTurningPointDistancesSse2(const int32_t (&differences)[kProfileLength - 1], int32_t& sum, int32_t& count) {
    int32_t lanes[16];
    lanes[0] = 0;
    std::memcpy(lanes + 1, differences, sizeof differences);
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    const auto load = [&lanes](int32_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + i)); };
    // Differences lie within -255 .. 255: 16-bit lanes hold them.
    const __m128i low = _mm_packs_epi32(load(0), load(4));
    const __m128i high = _mm_packs_epi32(load(8), load(12));
    const __m128i rises = _mm_packs_epi16(_mm_cmpgt_epi16(low, zero), _mm_cmpgt_epi16(high, zero));
    const __m128i falls = _mm_packs_epi16(_mm_cmplt_epi16(low, zero), _mm_cmplt_epi16(high, zero));
    const __m128i k = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i turns = _mm_and_si128(_mm_or_si128(rises, falls), _mm_or_si128(_mm_add_epi8(k, k), _mm_and_si128(rises, one)));
    const __m128i last = maximumOfLanesBefore(turns);
    const __m128i afterRise = _mm_cmpeq_epi8(_mm_and_si128(last, one), one);
    const __m128i afterFall = _mm_andnot_si128(_mm_or_si128(afterRise, _mm_cmpeq_epi8(last, zero)), _mm_set1_epi8(-1));
    const __m128i marker = _mm_and_si128(_mm_srli_epi16(last, 1), _mm_set1_epi8(0x7F));
    const __m128i position = _mm_and_si128(_mm_srli_epi16(_mm_add_epi8(k, marker), 1), _mm_set1_epi8(0x7F));
    __m128i sums = zero;
    __m128i counts = zero;
    for (const __m128i recorded : {_mm_and_si128(falls, afterRise), _mm_and_si128(rises, afterFall)}) {
        const __m128i positions = _mm_and_si128(recorded, position);  // records are at 1 or beyond
        const __m128i previous = maximumOfLanesBefore(positions);
        const __m128i distance = _mm_sub_epi8(position, previous);
        const __m128i aboveMinimum = _mm_sub_epi8(distance, _mm_set1_epi8(kMinimumDistance));
        const __m128i inRange = _mm_cmpeq_epi8(
            _mm_min_epu8(aboveMinimum, _mm_set1_epi8(kMaximumDistance - kMinimumDistance)), aboveMinimum);
        const __m128i counted =
            _mm_and_si128(_mm_andnot_si128(_mm_cmpeq_epi8(previous, zero), recorded), inRange);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(counted, distance), zero));
        counts = _mm_add_epi64(counts, _mm_sad_epu8(_mm_and_si128(counted, one), zero));
    }
    sum += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    count += _mm_cvtsi128_si32(counts) + _mm_cvtsi128_si32(_mm_srli_si128(counts, 8));
}
#endif

// The period of one group, or 0 when its profile shows no usable distance.
template <bool Fast>
int32_t measureGroup(const uint8_t* image, int32_t width, int32_t height, int32_t xc, int32_t yc,
                     const SectorSamples& samples, const int32_t* linearOffsets) {
    int32_t profile[kProfileLength];
    sampleProfile(image, width, height, xc, yc, samples, linearOffsets, profile);

    int32_t smoothed[kProfileLength];
    smoothed[0] = profile[0];
    smoothed[kProfileLength - 1] = profile[kProfileLength - 1];
    for (int32_t i = 1; i < kProfileLength - 1; ++i)
        smoothed[i] = (profile[i - 1] + 6 * profile[i] + profile[i + 1]) >> 3;

    int32_t differences[kProfileLength - 1];
    for (int32_t k = 0; k < kProfileLength - 1; ++k) differences[k] = smoothed[k + 1] - smoothed[k];

    int32_t sum = 0;
    int32_t count = 0;
    if (Fast) {
#if defined(__SSE2__)
        addTurningPointDistancesSse2(differences, sum, count);
#else
        addTurningPointDistancesBranchless(differences, sum, count);
#endif
    } else {
        addTurningPointDistances(differences, +1, sum, count);
        addTurningPointDistances(differences, -1, sum, count);
    }
    return count > 0 ? sum * 5 / (count * 6) : 0;
}

// The same means from sums over five grid rows per column first (values
// and non-zero counts), then over five columns.
void smoothPeriodsSeparable(uint8_t* periods, int32_t gw, int32_t gh) {
    std::array<uint8_t, kMaxPeriodGridBlocks> copy;
    std::memcpy(copy.data(), periods, static_cast<std::size_t>(gw) * gh);
    // Rows are smoothed only in grids of five rows or more, whose width is
    // then at most a fifth of the blocks.
    std::array<int32_t, kMaxPeriodGridBlocks / 5> columnSums;
    std::array<int32_t, kMaxPeriodGridBlocks / 5> columnCounts;
    for (int32_t by = 2; by <= gh - 3; ++by) {
        for (int32_t bx = 0; bx < gw; ++bx) {
            int32_t sum = 0;
            int32_t count = 0;
            for (int32_t dy = -2; dy <= 2; ++dy) {
                const uint8_t v = copy[(by + dy) * gw + bx];
                sum += v;
                count += v != 0;
            }
            columnSums[bx] = sum;
            columnCounts[bx] = count;
        }
        for (int32_t bx = 2; bx <= gw - 3; ++bx) {
            int32_t sum = 0;
            int32_t count = 0;
            for (int32_t dx = -2; dx <= 2; ++dx) {
                sum += columnSums[bx + dx];
                count += columnCounts[bx + dx];
            }
            periods[by * gw + bx] = static_cast<uint8_t>(count > 0 ? sum / count : 0);
        }
    }
}

// Every block away from the two outermost block rows and columns becomes the
// mean of the non-zero periods around it (5 x 5), from the unsmoothed grid.
void smoothPeriods(uint8_t* periods, int32_t gw, int32_t gh) {
    std::array<uint8_t, kMaxPeriodGridBlocks> copy;
    std::memcpy(copy.data(), periods, static_cast<std::size_t>(gw) * gh);
    for (int32_t by = 2; by <= gh - 3; ++by) {
        for (int32_t bx = 2; bx <= gw - 3; ++bx) {
            int32_t sum = 0;
            int32_t count = 0;
            for (int32_t dy = -2; dy <= 2; ++dy) {
                const uint8_t* row = copy.data() + (by + dy) * gw + bx;
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    if (row[dx] != 0) {
                        sum += row[dx];
                        ++count;
                    }
                }
            }
            periods[by * gw + bx] = static_cast<uint8_t>(count > 0 ? sum / count : 0);
        }
    }
}

}  // namespace

namespace {

template <bool Fast>
void measurePeriods(const uint8_t* image, int32_t width, int32_t height, const uint8_t* blockMap, uint8_t* periods) {
    const int32_t gw = width / 4;
    const int32_t gh = height / 4;
    if (gw <= 0 || gh <= 0) return;
    std::memset(periods, 0, static_cast<std::size_t>(gw) * gh);
    if (gw * gh > kMaxPeriodGridBlocks) return;

    // The faster form finds each sample at one offset from the centre.
    std::array<std::array<int32_t, kProfileLength * kSamplesAlongRidge>, 8> linearOffsets;
    if (Fast)
        for (int32_t sector = 0; sector < 8; ++sector)
            for (int32_t k = 0; k < kProfileLength * kSamplesAlongRidge; ++k)
                linearOffsets[sector][k] = kSampleOffsets[sector][k].dy * width + kSampleOffsets[sector][k].dx;

    for (int32_t by = 1; by < gh - 2; by += 2) {
        for (int32_t bx = 1; bx < gw - 2; bx += 2) {
            const int32_t top = by * gw + bx;
            const int32_t bottom = top + gw;
            if (blockMap[top] == 0 || blockMap[top + 1] == 0 || blockMap[bottom] == 0 || blockMap[bottom + 1] == 0)
                continue;
            const uint8_t sector = blockMap[top];
            if (sector > 8) continue;  // not a sector the orientation stage writes
            const int32_t period =
                measureGroup<Fast>(image, width, height, 4 * (bx + 1), 4 * (by + 1), kSampleOffsets[sector - 1],
                                   Fast ? linearOffsets[sector - 1].data() : nullptr);
            if (period == 0) continue;
            const auto value = static_cast<uint8_t>(period);
            periods[top] = periods[top + 1] = periods[bottom] = periods[bottom + 1] = value;
        }
    }

    if (Fast) {
        smoothPeriodsSeparable(periods, gw, gh);
    } else {
        smoothPeriods(periods, gw, gh);
    }

    for (int32_t b = 0; b < gw * gh; ++b)
        if (periods[b] == 0 && blockMap[b] != 0) periods[b] = kDefaultPeriod;
}

}  // namespace

void measureRidgePeriod(const uint8_t* image, int32_t width, int32_t height, const uint8_t* blockMap,
                        uint8_t* periods) {
    measurePeriods<true>(image, width, height, blockMap, periods);
}

void measureRidgePeriodPlain(const uint8_t* image, int32_t width, int32_t height, const uint8_t* blockMap,
                             uint8_t* periods) {
    measurePeriods<false>(image, width, height, blockMap, periods);
}

}  // namespace kv
