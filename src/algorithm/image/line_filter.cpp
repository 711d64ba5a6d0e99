#include "algorithm/image/line_filter.h"

#include "algorithm/image/entry_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The four leftmost and rightmost columns: the centre always counts, each tap
// pixel only when it lies inside the image, and the result is normalised by
// the weights counted. Tap rows need checking only in the top and bottom
// four rows.
template <bool CheckRows>
uint8_t filterFramePixel(const EntryRowWindow& rows, const LineKernel& kernel, int32_t x, int32_t width) {
    int32_t sum = kernel.centreWeight * rows.row[3][x];
    int32_t weights = kernel.centreWeight;
    for (int32_t t = 0; t < kernel.tapCount; ++t) {
        const LineTap& tap = kernel.taps[t];
        for (int32_t side = -1; side <= 1; side += 2) {
            const int32_t xx = x + side * tap.dx;
            const uint8_t* row = rows.row[3 + side * tap.dy];
            if ((CheckRows && row == nullptr) || xx < 0 || xx >= width) continue;
            sum += tap.weight * row[xx];
            weights += tap.weight;
        }
    }
    return static_cast<uint8_t>(sum / weights);
}

// Directions 0..59 choose a kernel; 127 (no direction), and any other value,
// leave the pixel as it is.
inline bool isFilterDirection(uint8_t direction) { return direction < 60; }

// A tap and its mirror weigh the same pair of pixels, so every tap is one of
// 24 pair positions: (dy, dx) with dy < 0, or dy = 0 and dx < 0, numbered
// 7 (dy + 3) + dx + 3.
constexpr int32_t kPairPositions = 24;

constexpr int32_t pairPosition(int32_t dy, int32_t dx) {
    if (dy > 0 || (dy == 0 && dx > 0)) {
        dy = -dy;
        dx = -dx;
    }
    return 7 * (dy + 3) + dx + 3;
}

constexpr bool tapsAreProperPairs() {
    for (const LineKernel& kernel : kDerivedLineKernels)
        for (int t = 0; t < kernel.tapCount; ++t) {
            const int32_t position = pairPosition(kernel.taps[t].dy, kernel.taps[t].dx);
            if (position < 0 || position >= kPairPositions) return false;  // (0, 0) is no pair
            // Weights, and so their sums per position (below 16384 by the
            // total), fit 16 bits.
            if (kernel.taps[t].weight > 32767) return false;
        }
    return true;
}
static_assert(tapsAreProperPairs(), "the interior sums weigh taps as pixel pairs with 16-bit weights");

// Every direction's weights by pair position, and which positions it uses.
struct PairWeights {
    std::array<uint16_t, kPairPositions> weight;
    uint32_t used;  // bit p for pair position p
};

constexpr std::array<PairWeights, 60> buildPairWeights() {
    std::array<PairWeights, 60> table{};
    for (int32_t direction = 0; direction < 60; ++direction) {
        const LineKernel& kernel = kDerivedLineKernels[direction];
        for (int32_t t = 0; t < kernel.tapCount; ++t) {
            const int32_t p = pairPosition(kernel.taps[t].dy, kernel.taps[t].dx);
            table[direction].weight[p] = static_cast<uint16_t>(table[direction].weight[p] + kernel.taps[t].weight);
            table[direction].used |= uint32_t{1} << p;
        }
    }
    return table;
}
constexpr std::array<PairWeights, 60> kPairWeights = buildPairWeights();

// The weights of a direction for one block: four columns of each pair
// position's weight and of the centre weight (position kPairPositions);
// all zero for no direction (index 60).
struct BlockWeights {
    std::array<std::array<uint16_t, 4>, kPairPositions + 1> columns;
};

constexpr std::array<BlockWeights, 61> buildBlockWeights() {
    std::array<BlockWeights, 61> table{};
    for (int32_t direction = 0; direction < 60; ++direction) {
        for (int32_t p = 0; p < kPairPositions; ++p) table[direction].columns[p].fill(kPairWeights[direction].weight[p]);
        table[direction].columns[kPairPositions].fill(kDerivedLineKernels[direction].centreWeight);
    }
    return table;
}
constexpr std::array<BlockWeights, 61> kBlockWeights = buildBlockWeights();

// The columns 4 .. width - 5 of the image, one row at a time. Every pixel of
// a block row uses the direction of its block, so the weights are laid out
// once per block row as planes (the centre weight, and one plane per pair
// position), each holding its weight for every column. A row is then one
// pass per plane over the columns whose blocks use that pair position.
class RowFilter {
public:
    RowFilter(const uint8_t* directions, int32_t width) : directions_(directions), width_(width) {}

    // Row y with the directions of the given block row. In the top and
    // bottom four rows (edge) a tap pixel in a row outside the image counts
    // for nothing, and the result is normalised by the weights counted.
    void filterRow(const EntryRowWindow& rows, int32_t blockRow, bool edge, uint8_t* out) {
        if (blockRow != blockRow_) layOutWeights(blockRow);
        const int32_t begin = 4;
        const int32_t end = width_ - 4;
        const int32_t pieces = (end + 7) & ~7;  // columns 0 .. pieces - 1, in whole pieces of eight
        std::array<uint32_t, kMaxInPlaceWidth> sums;
        std::array<uint32_t, kMaxInPlaceWidth> weightSums;
        {
            const uint16_t* weights = plane(kPairPositions);
            const uint8_t* pixels = rows.row[3];
            for (int32_t x = 0; x < pieces; ++x) sums[x] = static_cast<uint32_t>(weights[x]) * pixels[x];
            if (edge)
                for (int32_t x = 0; x < pieces; ++x) weightSums[x] = weights[x];
        }
        for (int32_t i = 0; i < usedCount_; ++i) {
            const int32_t p = used_[i];
            const int32_t dy = p / 7 - 3;
            const int32_t dx = p % 7 - 3;
            const uint16_t* weights = plane(p);
            const uint8_t* firstRow = rows.row[3 + dy];
            const uint8_t* secondRow = rows.row[3 - dy];
            const uint8_t* first = (firstRow ? firstRow : zeroRow_.data() + 4) + dx;
            const uint8_t* second = (secondRow ? secondRow : zeroRow_.data() + 4) - dx;
            // The planes are 0 beyond the blocks that use the position.
            const int32_t from = usedFrom_[p] & ~7;
            const int32_t to = (usedTo_[p] + 7) & ~7;
            for (int32_t x0 = from; x0 < to; x0 += 8) {
                for (int32_t x = x0; x < x0 + 8; ++x) {
                    const auto pair = static_cast<uint16_t>(first[x] + second[x]);
                    sums[x] += static_cast<uint32_t>(weights[x]) * pair;
                }
            }
            if (edge) {
                const uint32_t counted = (firstRow != nullptr) + (secondRow != nullptr);
                for (int32_t x = from; x < to; ++x) weightSums[x] += weights[x] * counted;
            }
        }
        if (edge) {
            for (int32_t x = begin; x < end; ++x)
                if (filtered_[x]) out[x] = static_cast<uint8_t>(sums[x] / weightSums[x]);
        } else {
            for (int32_t x = begin; x < end; ++x) {
                const auto value = static_cast<uint8_t>(sums[x] >> 15);
                out[x] = filtered_[x] ? value : out[x];  // no direction: kept
            }
        }
    }

private:
    uint16_t* plane(int32_t p) { return pairWeights_.data() + p * kMaxInPlaceWidth; }

    void layOutWeights(int32_t blockRow) {
        blockRow_ = blockRow;
        const uint8_t* directions = directions_ + blockRow * (width_ / 4);
        const int32_t begin = 4;
        const int32_t end = width_ - 4;
        // Every plane gets the weights of every block (four columns at a
        // time; a last block cut short by the frame writes past end, into
        // columns no row reads). Each pair position is then weighed from the
        // first to the last block that uses it.
        // Columns outside the blocks, up to whole pieces of eight, weigh 0.
        const int32_t blocksEnd = begin + 4 * ((end - begin + 3) / 4);
        for (int32_t p = 0; p <= kPairPositions; ++p) {
            std::fill(plane(p), plane(p) + begin, uint16_t{0});
            std::fill(plane(p) + blocksEnd, plane(p) + ((end + 7) & ~7), uint16_t{0});
        }
        uint32_t seen = 0;
        for (int32_t x0 = begin; x0 < end; x0 += 4) {
            const uint8_t direction = directions[x0 >> 2];
            const bool filtered = isFilterDirection(direction);
            const BlockWeights& block = kBlockWeights[filtered ? direction : 60];
            for (int32_t p = 0; p <= kPairPositions; ++p)
                std::memcpy(plane(p) + x0, block.columns[p].data(), sizeof block.columns[p]);
            std::memset(filtered_.data() + x0, filtered ? 1 : 0, 4);
            if (!filtered) continue;
            const int32_t x1 = x0 + 4 <= end ? x0 + 4 : end;
            const uint32_t used = kPairWeights[direction].used;
            for (uint32_t first = used & ~seen; first != 0; first &= first - 1) usedFrom_[std::countr_zero(first)] = x0;
            seen |= used;
            lastUse_[x0 >> 2] = x1;
        }
        // The end of each position's stretch: the last block using it.
        usedCount_ = 0;
        for (uint32_t left = seen; left != 0; left &= left - 1) used_[usedCount_++] = std::countr_zero(left);
        uint32_t open = seen;
        for (int32_t x0 = begin + 4 * ((end - 1 - begin) / 4); x0 >= begin && open != 0; x0 -= 4) {
            const uint8_t direction = directions[x0 >> 2];
            if (!isFilterDirection(direction)) continue;
            for (uint32_t last = kPairWeights[direction].used & open; last != 0; last &= last - 1)
                usedTo_[std::countr_zero(last)] = lastUse_[x0 >> 2];
            open &= ~kPairWeights[direction].used;
        }
    }

    const uint8_t* directions_;
    int32_t width_;
    int32_t blockRow_ = -1;
    std::array<int32_t, kPairPositions> usedFrom_;
    std::array<int32_t, kPairPositions> usedTo_;
    std::array<int32_t, kPairPositions> used_;  // the positions used, usedCount_ of them
    int32_t usedCount_ = 0;
    std::array<int32_t, kMaxInPlaceWidth / 4> lastUse_;  // by block: the end of its columns
    std::array<uint16_t, (kPairPositions + 1) * kMaxInPlaceWidth> pairWeights_;  // the centre last
    std::array<uint8_t, kMaxInPlaceWidth> filtered_;
    std::array<uint8_t, kMaxInPlaceWidth + 8> zeroRow_{};  // stands for rows outside the image
};

// The frame pixels' filter for filterRowsInPlace.
auto filterFramePixelOf(int32_t width) {
    return [width](const EntryRowWindow& tapRows, uint8_t direction, int32_t x, bool edgeRow, uint8_t& pixel) {
        if (!isFilterDirection(direction)) return;
        const LineKernel& kernel = kLineKernels[direction];
        pixel = edgeRow ? filterFramePixel<true>(tapRows, kernel, x, width)
                        : filterFramePixel<false>(tapRows, kernel, x, width);
    };
}

#if defined(__SSE2__)
// The interior rows with SSE2, one block (four columns) at a time: the
// centre and the taps of the block's direction are weighed two at a time
// by a multiply-add of 16-bit pixel (pair) sums and weights into 32-bit
// sums. The top and bottom four rows go through the plain row filter.
//
// A direction's terms: the centre, then its taps, weighed in twos; an odd
// count of terms ends with one of weight 0.
struct LineTerm {
    int8_t dy;
    int8_t dx;
};

struct alignas(16) LineTermPair {
    std::array<int16_t, 8> weights;  // (first, second) for the four columns
};

constexpr int32_t kMaxTermPairs = (1 + 9 + 1) / 2;

struct DirectionTerms {
    std::array<LineTerm, 2 * kMaxTermPairs> terms;  // the centre is (0, 0)
    std::array<LineTermPair, kMaxTermPairs> pairs;
    int32_t pairCount;
};

constexpr std::array<DirectionTerms, 60> buildDirectionTerms() {
    std::array<DirectionTerms, 60> table{};
    for (int32_t direction = 0; direction < 60; ++direction) {
        const LineKernel& kernel = kDerivedLineKernels[direction];
        DirectionTerms& d = table[direction];
        const int32_t termCount = 1 + kernel.tapCount;
        d.pairCount = (termCount + 1) / 2;
        for (int32_t t = 0; t < 2 * d.pairCount; ++t) {
            int32_t weight = 0;
            if (t == 0) {
                d.terms[t] = {0, 0};
                weight = kernel.centreWeight;
            } else if (t < termCount) {
                d.terms[t] = {kernel.taps[t - 1].dy, kernel.taps[t - 1].dx};
                weight = kernel.taps[t - 1].weight;
            } else {
                d.terms[t] = {0, 0};  // weighs nothing
            }
            for (int32_t c = 0; c < 4; ++c) d.pairs[t / 2].weights[2 * c + (t & 1)] = static_cast<int16_t>(weight);
        }
    }
    return table;
}
alignas(16) constexpr std::array<DirectionTerms, 60> kDirectionTerms = buildDirectionTerms();

constexpr bool weightsFitSignedSixteenBits() {
    for (const LineKernel& kernel : kDerivedLineKernels) {
        if (kernel.centreWeight > 32767) return false;
        for (const LineTap& tap : kernel.taps)
            if (tap.weight > 32767) return false;
    }
    return true;
}
static_assert(weightsFitSignedSixteenBits(), "the multiply-add takes signed 16-bit weights");

inline __m128i fourBytes(const uint8_t* p) {
    int32_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return _mm_cvtsi32_si128(bytes);
}

// Two terms for the four columns from x, side by side as 16-bit lanes
// (first, second) per column: each the sum of its tap's pixel pair. The
// pixels of the two taps are interleaved as bytes before they are widened
// and added.
inline __m128i twoTapValues(const EntryRowWindow& rows, LineTerm first, LineTerm second, int32_t x) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ahead = _mm_unpacklo_epi8(fourBytes(rows.row[3 + first.dy] + x + first.dx),
                                            fourBytes(rows.row[3 + second.dy] + x + second.dx));
    const __m128i behind = _mm_unpacklo_epi8(fourBytes(rows.row[3 - first.dy] + x - first.dx),
                                             fourBytes(rows.row[3 - second.dy] + x - second.dx));
    return _mm_add_epi16(_mm_unpacklo_epi8(ahead, zero), _mm_unpacklo_epi8(behind, zero));
}

// The centre pixel and the first tap's pair sum, likewise.
inline __m128i centreAndTapValues(const EntryRowWindow& rows, LineTerm tap, int32_t x) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ahead = _mm_unpacklo_epi8(fourBytes(rows.row[3] + x), fourBytes(rows.row[3 + tap.dy] + x + tap.dx));
    const __m128i behind = _mm_unpacklo_epi8(zero, fourBytes(rows.row[3 - tap.dy] + x - tap.dx));
    return _mm_add_epi16(_mm_unpacklo_epi8(ahead, zero), _mm_unpacklo_epi8(behind, zero));
}

// Every direction's weight by pair position, the centre's at position
// kPairPositions, as the signed 16-bit values the multiply-add takes; all 0
// for no direction (index 60).
using PositionWeights = std::array<int16_t, kPairPositions + 1>;

constexpr std::array<PositionWeights, 61> buildPositionWeights() {
    std::array<PositionWeights, 61> table{};
    for (int32_t direction = 0; direction < 60; ++direction) {
        for (int32_t p = 0; p < kPairPositions; ++p)
            table[direction][p] = static_cast<int16_t>(kPairWeights[direction].weight[p]);
        table[direction][kPairPositions] = static_cast<int16_t>(kDerivedLineKernels[direction].centreWeight);
    }
    return table;
}
constexpr std::array<PositionWeights, 61> kPositionWeights = buildPositionWeights();

// The pair sums of one pair position for sixteen columns from x0, as two
// registers of eight 16-bit lanes (columns 0..7 and 8..15).
struct SixteenSums {
    __m128i low;
    __m128i high;
};

// Where a pair position's two pixels lie: row 3 + dy and row 3 - dy of the
// window, dx columns ahead and behind.
struct PairOffsets {
    int32_t aheadRow;
    int32_t behindRow;
    int32_t dx;
};

constexpr std::array<PairOffsets, kPairPositions> buildPairOffsets() {
    std::array<PairOffsets, kPairPositions> offsets{};
    for (int32_t p = 0; p < kPairPositions; ++p) offsets[p] = {3 + (p / 7 - 3), 3 - (p / 7 - 3), p % 7 - 3};
    return offsets;
}
constexpr std::array<PairOffsets, kPairPositions> kPairOffsets = buildPairOffsets();

inline SixteenSums positionSums(const EntryRowWindow& rows, const PairOffsets& at, int32_t x0) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ahead = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.row[at.aheadRow] + x0 + at.dx));
    const __m128i behind = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.row[at.behindRow] + x0 - at.dx));
    return {_mm_add_epi16(_mm_unpacklo_epi8(ahead, zero), _mm_unpacklo_epi8(behind, zero)),
            _mm_add_epi16(_mm_unpackhi_epi8(ahead, zero), _mm_unpackhi_epi8(behind, zero))};
}

// The frame pixels of the rows away from the top and bottom, for widths up
// to 253: every tap pixel outside the image then lies in the zeroed bytes
// around a row of the ring and adds nothing to the sum. The weights counted
// depend only on the direction and the distance e (0..3) from the nearer
// side edge: the pixels x + dx and x - dx of a tap lie in the image when
// e + dx >= 0 and e - dx >= 0 respectively, at either edge.
constexpr int32_t kWidestUncheckedFrame = kMaxInPlaceWidth - 3;

constexpr std::array<std::array<uint32_t, 4>, 60> buildFrameWeights() {
    std::array<std::array<uint32_t, 4>, 60> table{};
    for (int32_t direction = 0; direction < 60; ++direction) {
        const LineKernel& kernel = kDerivedLineKernels[direction];
        for (int32_t e = 0; e < 4; ++e) {
            uint32_t weights = kernel.centreWeight;
            for (int32_t t = 0; t < kernel.tapCount; ++t) {
                const int32_t dx = kernel.taps[t].dx;
                weights += kernel.taps[t].weight * ((e + dx >= 0) + (e - dx >= 0));
            }
            table[direction][e] = weights;
        }
    }
    return table;
}
constexpr std::array<std::array<uint32_t, 4>, 60> kFrameWeights = buildFrameWeights();

// The frame pixels' filter of the faster form: rows away from the top and
// bottom of images up to the widest unchecked width have theirs done by the
// row filter.
auto filterFramePixelSse2Of(int32_t width) {
    return [width](const EntryRowWindow& tapRows, uint8_t direction, int32_t x, bool edgeRow, uint8_t& pixel) {
        if (!isFilterDirection(direction) || (!edgeRow && width <= kWidestUncheckedFrame)) return;
        pixel = edgeRow ? filterFramePixel<true>(tapRows, kLineKernels[direction], x, width)
                        : filterFramePixel<false>(tapRows, kLineKernels[direction], x, width);
    };
}

// The columns 4 .. width - 5 with SSE2. Sixteen columns (four blocks) at a
// time: the pair positions that any of the four blocks' directions use are
// weighed two at a time for all sixteen columns, each block with its own
// weights (0 for a position its direction does not use), by a multiply-add
// of 16-bit pair sums and weights into 32-bit sums. The columns left over at
// the right, fewer than sixteen, go one block at a time, each with the terms
// of its own direction only. The same sums serve the top and bottom four
// rows and, for widths up to the widest unchecked one, the frame of the
// other rows.
class RowFilterSse2 {
public:
    RowFilterSse2(const uint8_t* directions, int32_t width) : directions_(directions), width_(width) {}

    void filterRow(const EntryRowWindow& rows, int32_t blockRow, bool edge, uint8_t* out) {
        if (blockRow != blockRow_) layOutChunks(blockRow);
        if (edge) {
            filterEdgeRow(rows, blockRow, out);
            return;
        }
        for (int32_t c = 0; c < chunkCount_; ++c) filterChunk(rows, chunks_[c], 4 + kChunkColumns * c, out);
        filterBlocks(rows, blockRow, 4 + kChunkColumns * chunkCount_, out);
        if (width_ <= kWidestUncheckedFrame) filterFrame(rows, blockRow, out);
    }

private:
    static constexpr int32_t kChunkColumns = 16;
    // The centre and up to 24 pair positions, two to a multiply-add.
    static constexpr int32_t kMaxChunkTermPairs = (kPairPositions + 2) / 2;

    struct Chunk {
        int32_t pairCount = 0;  // 0: no block of the chunk is filtered
        // Pair j weighs positions[2j - 1] and positions[2j] (pair 0 the
        // centre and positions[0]); a missing last position reads as 0.
        std::array<PairOffsets, kPairPositions> positions;
        int32_t positionCount = 0;
        // Per pair, per block, (first, second) weights for its four columns.
        std::array<std::array<std::array<int16_t, 8>, 4>, kMaxChunkTermPairs> weights;
        std::array<uint8_t, kChunkColumns> keep;  // 0xFF where the entry value stays
    };

    void layOutChunks(int32_t blockRow) {
        blockRow_ = blockRow;
        const uint8_t* directions = directions_ + blockRow * (width_ / 4);
        chunkCount_ = (width_ - 8) / kChunkColumns;
        for (int32_t c = 0; c < chunkCount_; ++c) {
            Chunk& chunk = chunks_[c];
            const int32_t firstBlock = (4 + kChunkColumns * c) >> 2;
            std::array<int32_t, 4> blockDirections;
            uint32_t used = 0;
            for (int32_t b = 0; b < 4; ++b) {
                const uint8_t direction = directions[firstBlock + b];
                const bool filtered = isFilterDirection(direction);
                blockDirections[b] = filtered ? direction : 60;
                if (filtered) used |= kPairWeights[direction].used;
                std::memset(chunk.keep.data() + 4 * b, filtered ? 0 : 0xFF, 4);
            }
            if (used == 0) {
                chunk.pairCount = 0;
                continue;
            }
            int32_t count = 0;
            std::array<int32_t, kPairPositions> positions;
            for (; used != 0; used &= used - 1) {
                positions[count] = std::countr_zero(used);
                chunk.positions[count] = kPairOffsets[positions[count]];
                ++count;
            }
            chunk.positionCount = count;
            chunk.pairCount = (count + 2) / 2;
            for (int32_t j = 0; j < chunk.pairCount; ++j) {
                const int32_t first = j == 0 ? kPairPositions : positions[2 * j - 1];
                const int32_t second = 2 * j < count ? positions[2 * j] : -1;
                for (int32_t b = 0; b < 4; ++b) {
                    const PositionWeights& weights = kPositionWeights[blockDirections[b]];
                    const auto low = static_cast<uint16_t>(weights[first]);
                    const auto high = static_cast<uint16_t>(second < 0 ? int16_t{0} : weights[second]);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk.weights[j][b].data()),
                                     _mm_set1_epi32(static_cast<int32_t>(low | static_cast<uint32_t>(high) << 16)));
                }
            }
        }
    }

    // The weighed sums of the sixteen columns of a chunk, four per block.
    static void chunkSums(const EntryRowWindow& rows, const Chunk& chunk, int32_t x0, __m128i (&sums)[4]) {
        const __m128i zero = _mm_setzero_si128();
        const auto weighPair = [&](int32_t j, const SixteenSums& first, const SixteenSums& second, bool add) {
            const __m128i terms[4] = {_mm_unpacklo_epi16(first.low, second.low), _mm_unpackhi_epi16(first.low, second.low),
                                      _mm_unpacklo_epi16(first.high, second.high),
                                      _mm_unpackhi_epi16(first.high, second.high)};
            for (int32_t b = 0; b < 4; ++b) {
                const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk.weights[j][b].data()));
                const __m128i product = _mm_madd_epi16(terms[b], weights);
                sums[b] = add ? _mm_add_epi32(sums[b], product) : product;
            }
        };
        const __m128i entry = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.row[3] + x0));
        const SixteenSums centre{_mm_unpacklo_epi8(entry, zero), _mm_unpackhi_epi8(entry, zero)};
        weighPair(0, centre, positionSums(rows, chunk.positions[0], x0), false);
        for (int32_t j = 1; j < chunk.pairCount; ++j) {
            const SixteenSums first = positionSums(rows, chunk.positions[2 * j - 1], x0);
            const SixteenSums second =
                2 * j < chunk.positionCount ? positionSums(rows, chunk.positions[2 * j], x0) : SixteenSums{zero, zero};
            weighPair(j, first, second, true);
        }
    }

    static void filterChunk(const EntryRowWindow& rows, const Chunk& chunk, int32_t x0, uint8_t* out) {
        if (chunk.pairCount == 0) return;  // every block keeps its values
        __m128i sums[4];
        chunkSums(rows, chunk, x0, sums);
        const __m128i low = _mm_packs_epi32(_mm_srli_epi32(sums[0], 15), _mm_srli_epi32(sums[1], 15));
        const __m128i high = _mm_packs_epi32(_mm_srli_epi32(sums[2], 15), _mm_srli_epi32(sums[3], 15));
        const __m128i values = _mm_packus_epi16(low, high);
        const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk.keep.data()));
        const __m128i entry = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.row[3] + x0));
        const __m128i result = _mm_or_si128(_mm_and_si128(keep, entry), _mm_andnot_si128(keep, values));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x0), result);
    }

    // The weighed sums of the four columns of the block at x0 by the terms
    // of its direction.
    static __m128i blockSums(const EntryRowWindow& rows, uint8_t direction, int32_t x0) {
        const DirectionTerms& d = kDirectionTerms[direction];
        // The centre and the first tap; then the other taps in twos (a term
        // of weight 0 pads them).
        const auto weightsOf = [&d](int32_t j) {
            return _mm_load_si128(reinterpret_cast<const __m128i*>(d.pairs[j].weights.data()));
        };
        __m128i sum = _mm_madd_epi16(centreAndTapValues(rows, d.terms[1], x0), weightsOf(0));
        for (int32_t j = 1; j < d.pairCount; ++j)
            sum = _mm_add_epi32(sum, _mm_madd_epi16(twoTapValues(rows, d.terms[2 * j], d.terms[2 * j + 1], x0), weightsOf(j)));
        return sum;
    }

    // The blocks from column from (a block's first) to the end of the
    // interior, each by the terms of its own direction.
    void filterBlocks(const EntryRowWindow& rows, int32_t blockRow, int32_t from, uint8_t* out) const {
        const uint8_t* directions = directions_ + blockRow * (width_ / 4);
        const int32_t end = width_ - 4;
        for (int32_t x0 = from; x0 < end; x0 += 4) {
            const uint8_t direction = directions[x0 >> 2];
            if (!isFilterDirection(direction)) continue;  // kept
            const __m128i words = _mm_packs_epi32(_mm_srli_epi32(blockSums(rows, direction, x0), 15), _mm_setzero_si128());
            const int32_t values = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
            if (x0 + 4 <= end) {
                std::memcpy(out + x0, &values, sizeof values);
            } else {
                for (int32_t c = 0; c < end - x0; ++c) out[x0 + c] = static_cast<uint8_t>(values >> (8 * c));
            }
        }
    }

    // The four leftmost and the four rightmost pixels of a row away from the
    // top and bottom, with the directions of block columns 1 and gw - 2 of
    // its block row, four at a time like a block: their sums by the weights
    // counted at their distance from the edge.
    void filterFrame(const EntryRowWindow& rows, int32_t blockRow, uint8_t* out) const {
        const int32_t gw = width_ / 4;
        const uint8_t* directions = directions_ + blockRow * gw;
        const auto filterSide = [&](uint8_t direction, int32_t x0, bool left) {
            if (!isFilterDirection(direction)) return;
            uint32_t sums[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), blockSums(rows, direction, x0));
            for (int32_t c = 0; c < 4; ++c)
                out[x0 + c] = static_cast<uint8_t>(sums[c] / kFrameWeights[direction][left ? c : 3 - c]);
        };
        filterSide(directions[1], 0, true);
        filterSide(directions[gw - 2], width_ - 4, false);
    }

    // One of the top and bottom four rows: a tap pixel in a row outside the
    // image reads as 0 from a zero row, and each block's sums are divided by
    // the weights of its direction's terms in the rows that exist.
    void filterEdgeRow(const EntryRowWindow& rows, int32_t blockRow, uint8_t* out) const {
        EntryRowWindow window = rows;
        for (const uint8_t*& row : window.row)
            if (row == nullptr) row = zeroRow_.data() + 4;
        const uint8_t* directions = directions_ + blockRow * (width_ / 4);
        const int32_t end = width_ - 4;
        std::array<uint32_t, kChunkColumns> sums;
        const auto divideBlock = [&](uint8_t direction, int32_t x0, const uint32_t* blockSums) {
            const uint32_t weights = countedWeights(rows, direction);
            const int32_t columns = std::min(4, end - x0);
            for (int32_t c = 0; c < columns; ++c) out[x0 + c] = static_cast<uint8_t>(blockSums[c] / weights);
        };
        for (int32_t c = 0; c < chunkCount_; ++c) {
            if (chunks_[c].pairCount == 0) continue;
            const int32_t x0 = 4 + kChunkColumns * c;
            __m128i chunk[4];
            chunkSums(window, chunks_[c], x0, chunk);
            for (int32_t b = 0; b < 4; ++b) {
                const uint8_t direction = directions[(x0 >> 2) + b];
                if (!isFilterDirection(direction)) continue;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.data() + 4 * b), chunk[b]);
                divideBlock(direction, x0 + 4 * b, sums.data() + 4 * b);
            }
        }
        for (int32_t x0 = 4 + kChunkColumns * chunkCount_; x0 < end; x0 += 4) {
            const uint8_t direction = directions[x0 >> 2];
            if (!isFilterDirection(direction)) continue;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.data()), blockSums(window, direction, x0));
            divideBlock(direction, x0, sums.data());
        }
    }

    // The centre weight and every tap's weight once for each of its two
    // pixels that lies in a row of the image.
    static uint32_t countedWeights(const EntryRowWindow& rows, uint8_t direction) {
        const LineKernel& kernel = kDerivedLineKernels[direction];
        uint32_t weights = kernel.centreWeight;
        for (int32_t t = 0; t < kernel.tapCount; ++t) {
            const LineTap& tap = kernel.taps[t];
            const uint32_t counted = (rows.row[3 + tap.dy] != nullptr) + (rows.row[3 - tap.dy] != nullptr);
            weights += tap.weight * counted;
        }
        return weights;
    }

    const uint8_t* directions_;
    int32_t width_;
    int32_t blockRow_ = -1;
    std::array<uint8_t, kMaxInPlaceWidth + 8> zeroRow_{};  // stands for rows outside the image
    int32_t chunkCount_ = 0;  // whole chunks of sixteen interior columns
    std::array<Chunk, kMaxInPlaceWidth / 16> chunks_;
};
#endif

}  // namespace

void filterAlongLines(uint8_t* image, const uint8_t* directions, int32_t width, int32_t height) {
#if defined(__SSE2__)
    if (!fitsInPlaceStages(width, height)) return;
    RowFilterSse2 rowFilter(directions, width);
    filterRowsInPlace(image, directions, width, height, rowFilter, filterFramePixelSse2Of(width));
#else
    filterAlongLinesPlain(image, directions, width, height);
#endif
}

void filterAlongLinesPlain(uint8_t* image, const uint8_t* directions, int32_t width, int32_t height) {
    if (!fitsInPlaceStages(width, height)) return;
    RowFilter rowFilter(directions, width);
    filterRowsInPlace(image, directions, width, height, rowFilter, filterFramePixelOf(width));
}

}  // namespace kv
