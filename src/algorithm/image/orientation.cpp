#include "algorithm/image/orientation.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "algorithm/features/geometry.h"

namespace kv {

namespace {

constexpr int32_t kBlockShift = 2;  // 4 x 4-pixel blocks
constexpr int32_t kMinWindow = 2;
constexpr int32_t kMaxWindow = 13;

// The four difference sums of one window, or of one column of it.
struct DifferenceSums {
    int32_t left = 0;       // |p(x, y) - p(x - 1, y)|
    int32_t upperLeft = 0;  // |p(x, y) - p(x - 1, y - 1)|
    int32_t up = 0;         // |p(x, y) - p(x, y - 1)|
    int32_t lowerLeft = 0;  // |p(x, y) - p(x - 1, y + 1)|

    void add(const DifferenceSums& o) {
        left += o.left;
        upperLeft += o.upperLeft;
        up += o.up;
        lowerLeft += o.lowerLeft;
    }
    void subtract(const DifferenceSums& o) {
        left -= o.left;
        upperLeft -= o.upperLeft;
        up -= o.up;
        lowerLeft -= o.lowerLeft;
    }
};

// Column sums are kept for at most this many image columns at once; a wider
// image is measured in strips of block columns.
constexpr int32_t kMaxStripPixels = 512;
constexpr int32_t kMaxStripBlocks = (kMaxStripPixels - (2 * kMaxWindow - 1)) / 4 + 1;

// Direction code 0..119 of the window whose sums are given, or 127 when the
// four sums (diagonals scaled to the pixel distance) are all equal.
uint8_t directionFromSums(const DifferenceSums& sums) {
    const int32_t l = sums.left;
    const int32_t ul = 827 * sums.upperLeft / 1000;
    const int32_t u = sums.up;
    const int32_t ll = 827 * sums.lowerLeft / 1000;
    const int32_t largest = std::max(std::max(l, ul), std::max(u, ll));
    const int32_t total = l + ul + u + ll;

    // The least change lies between the two adjacent directions of smallest
    // sum; the earlier pair wins a tie.
    int32_t base = 45;
    int32_t smallest = ul + u;
    if (u + ll < smallest) {
        smallest = u + ll;
        base = 75;
    }
    if (ll + l < smallest) {
        smallest = ll + l;
        base = 105;
    }
    if (l + ul < smallest) {
        smallest = l + ul;
        base = 15;
    }

    int32_t numerator = 0;
    switch (base) {
        case 45: numerator = 3 * (ll - l) - ul + u; break;
        case 75: numerator = 3 * (l - ul) - u + ll; break;
        case 105: numerator = 3 * (ul - u) - ll + l; break;
        default: numerator = 3 * (u - ll) - l + ul; break;
    }
    const int32_t denominator = total - 4 * largest;
    if (denominator == 0) return kNoDirection;
    int32_t code = base + (15 * numerator) / denominator;
    if (code == 120) code = 0;
    return static_cast<uint8_t>(code);
}

// Moves a window along one block row (gridRow, blocks firstBlock ..
// lastBlock) over the column sums, whose index 0 is column stripX0, and
// measures every block that is to be measured. Window adds and subtracts
// the column at an index, and gives its four sums as total().
template <class Window>
void measureBlockRow(Window& window, uint8_t* gridRow, int32_t firstBlock, int32_t lastBlock, int32_t r,
                     int32_t steps, int32_t stripX0, int32_t stripX1) {
    int32_t columnsFrom = stripX0;  // columns in the window sum: columnsFrom .. columnsTo
    int32_t columnsTo = stripX0 - 1;
    for (int32_t bx = firstBlock; bx <= lastBlock; ++bx) {
        const int32_t cx = 4 * bx + 1;
        const int32_t wantLeft = std::max(stripX0, cx - (r - 1));
        const int32_t wantRight = std::min(stripX1, cx + (r - 1));
        for (int32_t x = columnsFrom; x <= columnsTo && x < wantLeft; ++x) window.subtract(x - stripX0);
        for (int32_t x = std::max(columnsTo + 1, wantLeft); x <= wantRight; ++x) window.add(x - stripX0);
        columnsFrom = wantLeft;
        columnsTo = wantRight;

        uint8_t& code = gridRow[bx];
        if (code == 0 || code == kNoDirection) {
            if (steps >= 60) code = kNoDirection;
            continue;
        }
        code = directionFromSums(window.total());
    }
}

// Per image column, the four differences summed over the rows of the
// current window: at most 2 kMaxWindow - 1 rows of differences up to 255,
// which 16 bits hold.
static_assert((2 * kMaxWindow - 1) * 255 <= 32767);
struct ColumnSums {
    std::array<int16_t, kMaxStripPixels> left;
    std::array<int16_t, kMaxStripPixels> upperLeft;
    std::array<int16_t, kMaxStripPixels> up;
    std::array<int16_t, kMaxStripPixels> lowerLeft;

    void clear() {
        left.fill(0);
        upperLeft.fill(0);
        up.fill(0);
        lowerLeft.fill(0);
    }
    DifferenceSums at(int32_t i) const { return {left[i], upperLeft[i], up[i], lowerLeft[i]}; }
};

// Adds (Sign +1) or removes (Sign -1) the differences of image row y, columns
// x0 .. x1 (all with every neighbour inside the image), to the column sums
// that start at image column x0.
template <int32_t Sign>
void accumulateRow(const uint8_t* image, int32_t width, int32_t y, int32_t x0, int32_t x1, ColumnSums& sums) {
    const uint8_t* row = image + y * width + x0;
    const uint8_t* above = row - width;
    const uint8_t* below = row + width;
    const int32_t n = x1 - x0 + 1;
    int16_t* left = sums.left.data();
    int16_t* upperLeft = sums.upperLeft.data();
    int16_t* up = sums.up.data();
    int16_t* lowerLeft = sums.lowerLeft.data();
    for (int32_t i = 0; i < n; ++i) {
        const int16_t p = row[i];
        left[i] = static_cast<int16_t>(left[i] + Sign * std::abs(p - row[i - 1]));
        upperLeft[i] = static_cast<int16_t>(upperLeft[i] + Sign * std::abs(p - above[i - 1]));
        up[i] = static_cast<int16_t>(up[i] + Sign * std::abs(p - above[i]));
        lowerLeft[i] = static_cast<int16_t>(lowerLeft[i] + Sign * std::abs(p - below[i - 1]));
    }
}

// Measures the blocks of block columns firstBlock .. lastBlock. Column sums
// cover the window rows of the current block row and are moved down with it;
// along the block row the window sum is moved across the column sums. Only
// pixels with all their neighbours (1 .. width - 2, 1 .. height - 2) count.
void estimateStrip(const uint8_t* image, int32_t width, int32_t height, uint8_t* grid, int32_t gw, int32_t gh,
                   int32_t r, int32_t steps, int32_t firstBlock, int32_t lastBlock) {
    ColumnSums columnSums;
    columnSums.clear();

    // Pixel columns that any window of the strip touches, clipped to those
    // that count.
    const int32_t stripX0 = std::max(1, 4 * firstBlock + 1 - (r - 1));
    const int32_t stripX1 = std::min(width - 2, 4 * lastBlock + 1 + (r - 1));

    // Every window holds its own centre, which lies inside (block centres are
    // at most width - 3, height - 3), so no window is empty and the covered
    // rows and columns only move forward.
    int32_t rowsFrom = 1;  // rows in the column sums: rowsFrom .. rowsTo
    int32_t rowsTo = 0;
    for (int32_t by = 0; by < gh; ++by) {
        const int32_t cy = 4 * by + 1;
        const int32_t wantFrom = std::max(1, cy - (r - 1));
        const int32_t wantTo = std::min(height - 2, cy + (r - 1));
        for (int32_t y = rowsFrom; y <= rowsTo && y < wantFrom; ++y)
            accumulateRow<-1>(image, width, y, stripX0, stripX1, columnSums);
        for (int32_t y = std::max(rowsTo + 1, wantFrom); y <= wantTo; ++y)
            accumulateRow<+1>(image, width, y, stripX0, stripX1, columnSums);
        rowsFrom = wantFrom;
        rowsTo = wantTo;

        struct {
            const ColumnSums& columns;
            DifferenceSums sums;
            void add(int32_t i) { sums.add(columns.at(i)); }
            void subtract(int32_t i) { sums.subtract(columns.at(i)); }
            const DifferenceSums& total() const { return sums; }
        } window{columnSums, {}};
        measureBlockRow(window, grid + by * gw, firstBlock, lastBlock, r, steps, stripX0, stripX1);
    }
}

#if defined(__SSE2__)
// The same measurement with SSE2. Column sums are kept interleaved, the four
// sums of one column side by side, so that moving the window along the row
// is one four-lane addition per column; a row of differences is taken 16
// columns at a time from byte-wise absolute differences.
struct InterleavedColumnSums {
    alignas(16) std::array<int16_t, 4 * kMaxStripPixels> sums;  // left, upper left, up, lower left
};

inline __m128i absoluteDifference(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

template <int32_t Sign>
inline void addWords(int16_t* to, __m128i words) {
    __m128i* p = reinterpret_cast<__m128i*>(to);
    const __m128i old = _mm_loadu_si128(p);
    _mm_storeu_si128(p, Sign > 0 ? _mm_add_epi16(old, words) : _mm_sub_epi16(old, words));
}

// Adds (Sign +1) or removes (Sign -1) the differences of image row y,
// columns x0 .. x1, as accumulateRow does.
template <int32_t Sign>
void accumulateRowInterleaved(const uint8_t* image, int32_t width, int32_t y, int32_t x0, int32_t x1,
                              InterleavedColumnSums& columnSums) {
    const uint8_t* row = image + y * width + x0;
    const uint8_t* above = row - width;
    const uint8_t* below = row + width;
    const int32_t n = x1 - x0 + 1;
    int16_t* sums = columnSums.sums.data();
    const __m128i zero = _mm_setzero_si128();
    // Pieces of 16 columns read nothing beyond column x1 and x0 - 1, both
    // inside the image. A row that is no whole number of pieces ends with a
    // piece over its last 16 columns, of which only those not yet added
    // count (the others are masked to 0).
    if (n < 16) {
        for (int32_t i = 0; i < n; ++i) {
            const int32_t p = row[i];
            int16_t* to = sums + 4 * i;
            to[0] = static_cast<int16_t>(to[0] + Sign * std::abs(p - row[i - 1]));
            to[1] = static_cast<int16_t>(to[1] + Sign * std::abs(p - above[i - 1]));
            to[2] = static_cast<int16_t>(to[2] + Sign * std::abs(p - above[i]));
            to[3] = static_cast<int16_t>(to[3] + Sign * std::abs(p - below[i - 1]));
        }
        return;
    }
    alignas(16) static constexpr uint8_t kLaneIndex[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const __m128i laneIndex = _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneIndex));
    for (int32_t done = 0; done < n;) {
        const int32_t i = done + 16 <= n ? done : n - 16;
        // Lanes below done - i were added by the piece before.
        const __m128i keep = _mm_cmpgt_epi8(laneIndex, _mm_set1_epi8(static_cast<char>(done - i - 1)));
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const auto difference = [&](const uint8_t* from) {
            return _mm_and_si128(keep, absoluteDifference(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(from))));
        };
        const __m128i left = difference(row + i - 1);
        const __m128i upperLeft = difference(above + i - 1);
        const __m128i up = difference(above + i);
        const __m128i lowerLeft = difference(below + i - 1);
        const __m128i firstPairsLow = _mm_unpacklo_epi8(left, upperLeft);
        const __m128i firstPairsHigh = _mm_unpackhi_epi8(left, upperLeft);
        const __m128i secondPairsLow = _mm_unpacklo_epi8(up, lowerLeft);
        const __m128i secondPairsHigh = _mm_unpackhi_epi8(up, lowerLeft);
        const __m128i quads[4] = {_mm_unpacklo_epi16(firstPairsLow, secondPairsLow),
                                  _mm_unpackhi_epi16(firstPairsLow, secondPairsLow),
                                  _mm_unpacklo_epi16(firstPairsHigh, secondPairsHigh),
                                  _mm_unpackhi_epi16(firstPairsHigh, secondPairsHigh)};
        int16_t* to = sums + 4 * i;
        for (int32_t q = 0; q < 4; ++q) {
            addWords<Sign>(to + 16 * q, _mm_unpacklo_epi8(quads[q], zero));
            addWords<Sign>(to + 16 * q + 8, _mm_unpackhi_epi8(quads[q], zero));
        }
        done = i + 16;
    }
}

// The four sums of a column as four 32-bit lanes (column sums are never
// negative).
inline __m128i columnAt(const InterleavedColumnSums& columnSums, int32_t i) {
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(columnSums.sums.data() + 4 * i)),
                              _mm_setzero_si128());
}

void estimateStripSse2(const uint8_t* image, int32_t width, int32_t height, uint8_t* grid, int32_t gw, int32_t gh,
                       int32_t r, int32_t steps, int32_t firstBlock, int32_t lastBlock) {
    const int32_t stripX0 = std::max(1, 4 * firstBlock + 1 - (r - 1));
    const int32_t stripX1 = std::min(width - 2, 4 * lastBlock + 1 + (r - 1));
    const int32_t lanes = 4 * (stripX1 - stripX0 + 1);

    // Each row's differences are added once, to running sums over all rows
    // so far (rows 1 .. rowsDone), kept modulo 2^16; the sums of a block
    // row's window rows are then the running sums at its last row less
    // those just before its first, which the 16-bit lanes give exactly,
    // every window column sum being below 2^15. The sums before the first
    // rows of the next block rows are kept in a ring: windows of at most 25
    // rows, 4 rows apart, need at most seven at once.
    constexpr int32_t kStarts = 8;
    const auto firstRow = [r](int32_t by) { return std::max(1, 4 * by + 1 - (r - 1)); };
    InterleavedColumnSums running;
    running.sums.fill(0);
    std::array<InterleavedColumnSums, kStarts> starts;
    InterleavedColumnSums columnSums;
    int32_t rowsDone = 0;
    int32_t nextStart = 0;  // the first block row whose start is not kept yet
    const auto keepStarts = [&]() {
        for (; nextStart < gh && firstRow(nextStart) - 1 == rowsDone; ++nextStart)
            std::copy_n(running.sums.data(), lanes, starts[nextStart % kStarts].sums.data());
    };
    keepStarts();
    for (int32_t by = 0; by < gh; ++by) {
        const int32_t cy = 4 * by + 1;
        const int32_t wantTo = std::min(height - 2, cy + (r - 1));
        while (rowsDone < wantTo) {
            accumulateRowInterleaved<+1>(image, width, ++rowsDone, stripX0, stripX1, running);
            keepStarts();
        }
        const int16_t* start = starts[by % kStarts].sums.data();
        for (int32_t i = 0; i < lanes; i += 8) {
            const __m128i sums = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(running.sums.data() + i)),
                                               _mm_load_si128(reinterpret_cast<const __m128i*>(start + i)));
            _mm_store_si128(reinterpret_cast<__m128i*>(columnSums.sums.data() + i), sums);
        }

        struct {
            const InterleavedColumnSums& columns;
            __m128i lanes;
            void add(int32_t i) { lanes = _mm_add_epi32(lanes, columnAt(columns, i)); }
            void subtract(int32_t i) { lanes = _mm_sub_epi32(lanes, columnAt(columns, i)); }
            DifferenceSums total() const {
                alignas(16) int32_t values[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(values), lanes);
                return {values[0], values[1], values[2], values[3]};
            }
        } window{columnSums, _mm_setzero_si128()};
        measureBlockRow(window, grid + by * gw, firstBlock, lastBlock, r, steps, stripX0, stripX1);
    }
}
#endif

// floor(100 sin a) for a = 0..90 degrees.
constexpr std::array<int32_t, 91> kSineHundredths = {
    0,  1,  3,  5,  6,  8,  10, 12, 13, 15, 17, 19, 20, 22, 24, 25, 27, 29, 30, 32, 34, 35, 37,
    39, 40, 42, 43, 45, 46, 48, 50, 51, 52, 54, 55, 57, 58, 60, 61, 62, 64, 65, 66, 68, 69, 70,
    71, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 89, 90, 91, 92, 92,
    93, 93, 94, 95, 95, 96, 96, 97, 97, 97, 98, 98, 98, 99, 99, 99, 99, 99, 99, 99, 99, 100};

constexpr int32_t sineHundredths(int32_t a) {
    a %= 360;
    if (a < 0) a += 360;
    if (a <= 90) return kSineHundredths[a];
    if (a <= 180) return kSineHundredths[180 - a];
    if (a <= 270) return -kSineHundredths[a - 180];
    return -kSineHundredths[360 - a];
}

constexpr int32_t cosineHundredths(int32_t a) { return sineHundredths(90 - a); }

constexpr uint8_t kNoVector = 255;
constexpr int32_t kVectorOffset = 100;

// The vector of each code (x and y, offset by kVectorOffset), pointing into
// the same half-plane for every code.
struct CodeVector {
    uint8_t x;
    uint8_t y;
};

constexpr std::array<CodeVector, 256> makeCodeVectors() {
    std::array<CodeVector, 256> vectors{};
    for (int32_t code = 0; code < 256; ++code) {
        const int32_t a = (3 * code) >> 1;
        const int32_t sign = a < 90 ? -1 : 1;
        vectors[code] = {static_cast<uint8_t>(kVectorOffset + sign * cosineHundredths(a)),
                         static_cast<uint8_t>(kVectorOffset + sign * sineHundredths(a))};
    }
    return vectors;
}
constexpr std::array<CodeVector, 256> kCodeVectors = makeCodeVectors();
constexpr int32_t kSmoothRadius = 2;  // 5 x 5 blocks

uint8_t convertCode(uint8_t v, int32_t mode) {
    switch (mode) {
        case 60: return v == kNoDirection ? kNoDirection : static_cast<uint8_t>(v >> 1);
        case 15: {
            if (v == kNoDirection) return 0;
            const int32_t sector = ((120 - v) >> 3) + 1;
            return static_cast<uint8_t>(sector >= 16 ? 1 : sector);
        }
        case 8: {
            if (v == kNoDirection) return 0;
            const int32_t sector = (127 - v) / 15 + 1;
            return static_cast<uint8_t>(sector >= 9 ? 1 : sector);
        }
        default: return v;
    }
}

constexpr int32_t kMaxGridBlocks = 36 * 45;

// approxAtan(y, x) for x != 0: the smoothed vector components stay within
// -100..100, where the table holds the angle of |y| / |x|, negated when the
// signs differ (a 0 stays 0 either way).
inline int32_t vectorAngle(int32_t y, int32_t x) {
    const int32_t ay = y < 0 ? -y : y;
    const int32_t ax = x < 0 ? -x : x;
    if (ay > kVectorReach || ax > kVectorReach) return approxAtan(y, x);
    const int32_t a = kVectorAtanTable.values[ay][ax];
    return (y < 0) != (x < 0) ? -a : a;
}

// Quotients of a sum of count vector components (each at most 255) by count
// (1..25): the product with ceil(2^18 / count), shifted down 18 bits, is the
// exact quotient, since 255 count e < 2^18 for the rounding e < count of
// every reciprocal.
constexpr int32_t kMaxSmoothCount = (2 * kSmoothRadius + 1) * (2 * kSmoothRadius + 1);
constexpr int32_t kCountShift = 18;

constexpr std::array<uint32_t, kMaxSmoothCount + 1> makeCountReciprocals() {
    std::array<uint32_t, kMaxSmoothCount + 1> r{};
    for (uint32_t d = 1; d <= kMaxSmoothCount; ++d) r[d] = ((uint32_t{1} << kCountShift) + d - 1) / d;
    return r;
}
constexpr std::array<uint32_t, kMaxSmoothCount + 1> kCountReciprocals = makeCountReciprocals();

constexpr bool countQuotientsExact() {
    for (uint64_t d = 1; d <= kMaxSmoothCount; ++d) {
        const uint64_t e = kCountReciprocals[d] * d - (uint64_t{1} << kCountShift);
        if (255 * d * e >= (uint64_t{1} << kCountShift) || 255 * d * kCountReciprocals[d] > 0xFFFFFFFFu) return false;
    }
    return true;
}
static_assert(countQuotientsExact());

// Means over the 5 x 5 neighbourhood of the blocks that hold a vector, from
// the values as they were before smoothing; both grids share which blocks
// hold one. For each row of results, sums over its five grid rows are taken
// per column first.
void smoothVectors(const uint8_t* xs, const uint8_t* ys, uint8_t* outX, uint8_t* outY, int32_t gw, int32_t gh) {
    std::array<int16_t, kMaxGridBlocks> columnX;
    std::array<int16_t, kMaxGridBlocks> columnY;
    std::array<int16_t, kMaxGridBlocks> columnCount;
    for (int32_t y = kSmoothRadius; y < gh - kSmoothRadius; ++y) {
        for (int32_t u = 0; u < gw; ++u) {
            int32_t sumX = 0;
            int32_t sumY = 0;
            int32_t count = 0;
            for (int32_t v = y - kSmoothRadius; v <= y + kSmoothRadius; ++v) {
                const int32_t i = v * gw + u;
                const int32_t held = xs[i] != kNoVector;
                sumX += held * xs[i];
                sumY += held * ys[i];
                count += held;
            }
            columnX[u] = static_cast<int16_t>(sumX);
            columnY[u] = static_cast<int16_t>(sumY);
            columnCount[u] = static_cast<int16_t>(count);
        }
        for (int32_t x = kSmoothRadius; x < gw - kSmoothRadius; ++x) {
            if (xs[y * gw + x] == kNoVector) continue;
            int32_t sumX = 0;
            int32_t sumY = 0;
            int32_t count = 0;
            for (int32_t u = x - kSmoothRadius; u <= x + kSmoothRadius; ++u) {
                sumX += columnX[u];
                sumY += columnY[u];
                count += columnCount[u];
            }
            // count >= 1: the block itself holds a vector.
            outX[y * gw + x] = static_cast<uint8_t>((static_cast<uint32_t>(sumX) * kCountReciprocals[count]) >> kCountShift);
            outY[y * gw + x] = static_cast<uint8_t>((static_cast<uint32_t>(sumY) * kCountReciprocals[count]) >> kCountShift);
        }
    }
}


}  // namespace

void estimateOrientationPlain(const uint8_t* image, int32_t width, int32_t height, uint8_t* grid, int32_t window,
                              int32_t steps) {
    const int32_t r = std::clamp(window, kMinWindow, kMaxWindow);
    const int32_t gw = width >> kBlockShift;
    const int32_t gh = height >> kBlockShift;
    if (gw < 1 || gh < 1) return;
    for (int32_t first = 0; first < gw; first += kMaxStripBlocks)
        estimateStrip(image, width, height, grid, gw, gh, r, steps, first, std::min(gw, first + kMaxStripBlocks) - 1);
}

void estimateOrientation(const uint8_t* image, int32_t width, int32_t height, uint8_t* grid, int32_t window,
                         int32_t steps) {
#if defined(__SSE2__)
    const int32_t r = std::clamp(window, kMinWindow, kMaxWindow);
    const int32_t gw = width >> kBlockShift;
    const int32_t gh = height >> kBlockShift;
    if (gw < 1 || gh < 1) return;
    for (int32_t first = 0; first < gw; first += kMaxStripBlocks)
        estimateStripSse2(image, width, height, grid, gw, gh, r, steps, first,
                          std::min(gw, first + kMaxStripBlocks) - 1);
#else
    estimateOrientationPlain(image, width, height, grid, window, steps);
#endif
}

void smoothOrientation(uint8_t* grid, int32_t gw, int32_t gh, int32_t mode) {
    if (gw < 1 || gh < 1 || gw * gh > kMaxGridBlocks) return;
    const int32_t n = gw * gh;
    std::array<uint8_t, kMaxGridBlocks> xs;
    std::array<uint8_t, kMaxGridBlocks> ys;
    xs.fill(kNoVector);
    ys.fill(kNoVector);
    for (int32_t i = 0; i < n; ++i) {
        if (grid[i] == kNoDirection) continue;
        xs[i] = kCodeVectors[grid[i]].x;
        ys[i] = kCodeVectors[grid[i]].y;
    }

    std::array<uint8_t, kMaxGridBlocks> smoothX = xs;
    std::array<uint8_t, kMaxGridBlocks> smoothY = ys;
    smoothVectors(xs.data(), ys.data(), smoothX.data(), smoothY.data(), gw, gh);

    for (int32_t i = 0; i < n; ++i) {
        if (smoothX[i] == kNoVector) {
            grid[i] = mode < 60 ? 0 : kNoDirection;
            continue;
        }
        const int32_t x = smoothX[i] - kVectorOffset;
        const int32_t y = smoothY[i] - kVectorOffset;
        int32_t angle = 90;
        if (x != 0) {
            angle = vectorAngle(y, x);
            if (angle < 0) angle += 180;
        }
        int32_t code = angle * 120 / 180;
        if (code == 120) code = 0;
        grid[i] = convertCode(static_cast<uint8_t>(code), mode);
    }
}

void convertDirections(uint8_t* grid, int32_t gw, int32_t gh, int32_t mode) {
    if (gw < 1 || gh < 1) return;
    // The conversion of every byte value once, then a lookup per block.
    std::array<uint8_t, 256> converted;
    for (int32_t v = 0; v < 256; ++v) converted[v] = convertCode(static_cast<uint8_t>(v), mode);
    const int32_t n = gw * gh;
    for (int32_t i = 0; i < n; ++i) grid[i] = converted[grid[i]];
}

}  // namespace kv
