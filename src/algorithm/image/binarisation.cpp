#include "algorithm/image/binarisation.h"

#include "algorithm/image/entry_rows.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

namespace {

// The two pixels across the ridge that a pixel is compared with, as row and
// column offsets: two pixels away where ridges lie far apart, one pixel away
// where they are close.
struct CrossRidgePair {
    int8_t dy1, dx1, dy2, dx2;
};
constexpr CrossRidgePair kFarPairs[8] = {{-2, 0, 2, 0},  {-2, -1, 2, 1}, {-2, -2, 2, 2}, {-1, -2, 1, 2},
                                         {0, -2, 0, 2},  {1, -2, -1, 2}, {2, -2, -2, 2}, {2, -1, -2, 1}};
constexpr CrossRidgePair kNearPairs[8] = {{-1, 0, 1, 0},  {-1, -1, 1, 1}, {-1, -1, 1, 1}, {-1, -1, 1, 1},
                                          {0, -1, 0, 1},  {1, -1, -1, 1}, {1, -1, -1, 1}, {1, -1, -1, 1}};
// Periods from here on (in units of 6/5 pixel) use the far pair.
constexpr uint8_t kFarPeriod = 4;

inline bool isRidgeSector(uint8_t sector) { return static_cast<uint32_t>(sector) - 1u < 8u; }

inline const CrossRidgePair& pairFor(uint8_t sector, uint8_t period) {
    return period >= kFarPeriod ? kFarPairs[sector - 1] : kNearPairs[sector - 1];
}

// Pixels of the four-pixel frame: the outermost row and column are never
// ridge; elsewhere only the neighbours inside the image are compared.
uint8_t binariseFramePixel(const EntryRowRing& rows, const CrossRidgePair& pair, int32_t x, int32_t y, int32_t width,
                           int32_t height) {
    if (x == 0 || y == 0 || x == width - 1 || y == height - 1) return 0;
    const int32_t p = rows.row(y)[x];
    int32_t count = 0;
    int32_t sum = 0;
    const int32_t offsets[2][2] = {{pair.dy1, pair.dx1}, {pair.dy2, pair.dx2}};
    for (const auto& offset : offsets) {
        const int32_t yy = y + offset[0];
        const int32_t xx = x + offset[1];
        if (xx < 0 || xx >= width || yy < 0 || yy >= height) continue;
        sum += rows.row(yy)[xx];
        ++count;
    }
    return static_cast<uint8_t>(count >= 1 && count * p >= sum && p >= 1);
}

// Cleaning of a set pixel, indexed by its neighbours: 16 x (down-right,
// down-left, up-left, up-right as bits 3..0) + (down, left, up, right as bits
// 3..0). It stays set unless at most one neighbour is set or all of its set
// neighbours lie in one outer line of the 3 x 3 window.
constexpr std::array<uint8_t, 256> buildSetPixelTable() {
    constexpr int kRight = 1, kUp = 2, kLeft = 4, kDown = 8;
    constexpr int kUpRight = 16, kUpLeft = 32, kDownLeft = 64, kDownRight = 128;
    constexpr int kRowAbove = kUpLeft | kUp | kUpRight;
    constexpr int kRowBelow = kDownLeft | kDown | kDownRight;
    constexpr int kColumnLeft = kUpLeft | kLeft | kDownLeft;
    constexpr int kColumnRight = kUpRight | kRight | kDownRight;
    std::array<uint8_t, 256> table{};
    for (int code = 0; code < 256; ++code) {
        int setCount = 0;
        for (int bit = 0; bit < 8; ++bit) setCount += (code >> bit) & 1;
        const bool inOneLine = (code & ~kRowAbove) == 0 || (code & ~kRowBelow) == 0 ||
                               (code & ~kColumnLeft) == 0 || (code & ~kColumnRight) == 0;
        table[code] = (setCount <= 1 || inOneLine) ? 0 : 1;
    }
    return table;
}

// Cleaning of a clear pixel, indexed by (down, left, up, right as bits 3..0):
// set when at least three of the four are set.
constexpr std::array<uint8_t, 16> buildClearPixelTable() {
    std::array<uint8_t, 16> table{};
    for (int code = 0; code < 16; ++code)
        table[code] = ((code & 1) + ((code >> 1) & 1) + ((code >> 2) & 1) + ((code >> 3) & 1)) >= 3 ? 1 : 0;
    return table;
}

constexpr std::array<uint8_t, 256> kSetPixelTable = buildSetPixelTable();
constexpr std::array<uint8_t, 16> kClearPixelTable = buildClearPixelTable();

// Both rules as one table over the whole 3 x 3 window, indexed by
// 64 x left column + 8 x centre column + right column, each column as
// above + 2 x middle + 4 x below (bits set for non-zero pixels).
constexpr std::array<uint8_t, 512> buildCleaningWindowTable() {
    std::array<uint8_t, 512> table{};
    for (int window = 0; window < 512; ++window) {
        const int left = window >> 6;
        const int centre = (window >> 3) & 7;
        const int right = window & 7;
        const int direct = (centre & 4) << 1 | (left & 2) << 1 | (centre & 1) << 1 | (right & 2) >> 1;
        const int diagonal = (right & 4) << 1 | (left & 4) | (left & 1) << 1 | (right & 1);
        table[window] = (centre & 2) ? kSetPixelTable[diagonal << 4 | direct] : kClearPixelTable[direct];
    }
    return table;
}
constexpr std::array<uint8_t, 512> kCleaningWindowTable = buildCleaningWindowTable();

}  // namespace

namespace {

// The interior pixels of a row (columns 4 .. width - 5), block by block.
void binariseInteriorRow(const uint8_t* const (&window)[5], const uint8_t* blockMap, const uint8_t* periods,
                         int32_t blockRow, int32_t from, int32_t width, uint8_t* out) {
    const uint8_t* centre = window[2];
    for (int32_t x0 = from; x0 <= width - 5; x0 = (x0 | 3) + 1) {
        const int32_t x1 = (x0 | 3) < width - 5 ? (x0 | 3) : width - 5;
        const uint8_t sector = blockMap[blockRow + (x0 >> 2)];
        if (!isRidgeSector(sector)) {
            for (int32_t x = x0; x <= x1; ++x) out[x] = 0;
            continue;
        }
        const CrossRidgePair& pair = pairFor(sector, periods[blockRow + (x0 >> 2)]);
        const uint8_t* first = window[2 + pair.dy1];
        const uint8_t* second = window[2 + pair.dy2];
        for (int32_t x = x0; x <= x1; ++x) {
            const int32_t p = centre[x];
            out[x] = static_cast<uint8_t>((2 * p >= first[x + pair.dx1] + second[x + pair.dx2]) & (p > 0));
        }
    }
}

#if defined(__SSE2__)
inline int32_t loadFour(const uint8_t* p) {
    int32_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return bytes;
}

// The same with SSE2, four blocks (16 columns) at a time: 2p >= a + b holds
// exactly when p is at least the rounded-up mean of a and b, which is the
// byte average. The columns after the last whole four blocks go the plain
// way.
void binariseInteriorRowSse2(const uint8_t* const (&window)[5], const uint8_t* blockMap, const uint8_t* periods,
                             int32_t blockRow, int32_t width, uint8_t* out) {
    const uint8_t* centre = window[2];
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    int32_t x0 = 4;
    for (; x0 + 15 <= width - 5; x0 += 16) {
        int32_t first[4];
        int32_t second[4];
        int32_t ridgeBlock[4];
        for (int32_t b = 0; b < 4; ++b) {
            const int32_t x = x0 + 4 * b;
            const uint8_t sector = blockMap[blockRow + (x >> 2)];
            ridgeBlock[b] = isRidgeSector(sector) ? -1 : 0;
            const CrossRidgePair& pair = pairFor(ridgeBlock[b] ? sector : 1, periods[blockRow + (x >> 2)]);
            first[b] = loadFour(window[2 + pair.dy1] + x + pair.dx1);
            second[b] = loadFour(window[2 + pair.dy2] + x + pair.dx2);
        }
        const __m128i a = _mm_setr_epi32(first[0], first[1], first[2], first[3]);
        const __m128i b = _mm_setr_epi32(second[0], second[1], second[2], second[3]);
        const __m128i ridgeBlocks = _mm_setr_epi32(ridgeBlock[0], ridgeBlock[1], ridgeBlock[2], ridgeBlock[3]);
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + x0));
        const __m128i atLeastMean = _mm_cmpeq_epi8(_mm_max_epu8(p, _mm_avg_epu8(a, b)), p);
        const __m128i ridge = _mm_andnot_si128(_mm_cmpeq_epi8(p, zero), _mm_and_si128(atLeastMean, ridgeBlocks));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x0), _mm_and_si128(ridge, one));
    }
    binariseInteriorRow(window, blockMap, periods, blockRow, x0, width, out);
}
#endif

// binariseFramePixel for a pixel of columns 1 .. width - 2 whose rows
// y - 2 .. y + 2 all lie in the image (window, as in binariseRows): only
// the columns of its pair need checking.
uint8_t binariseInnerFramePixel(const uint8_t* const (&window)[5], const CrossRidgePair& pair, int32_t x,
                                int32_t width) {
    const int32_t p = window[2][x];
    int32_t count = 0;
    int32_t sum = 0;
    const int32_t x1 = x + pair.dx1;
    const int32_t x2 = x + pair.dx2;
    if (x1 >= 0 && x1 < width) {
        sum += window[2 + pair.dy1][x1];
        ++count;
    }
    if (x2 >= 0 && x2 < width) {
        sum += window[2 + pair.dy2][x2];
        ++count;
    }
    return static_cast<uint8_t>(count >= 1 && count * p >= sum && p >= 1);
}

template <bool Fast>
void binariseRows(uint8_t* image, const uint8_t* blockMap, const uint8_t* periods, int32_t width, int32_t height) {
    if (!fitsInPlaceStages(width, height)) return;
    EntryRowRing rows(image, width, height);
    const int32_t gw = width / 4;
    const int32_t gh = height / 4;

    for (int32_t y = 0; y < height; ++y) {
        rows.advanceTo(y);
        uint8_t* out = image + static_cast<std::size_t>(y) * width;
        const bool interiorRow = y >= 4 && y <= height - 5;

        if (Fast && (y == 0 || y == height - 1)) {
            std::memset(out, 0, static_cast<std::size_t>(width));  // never ridge
            continue;
        }
        // The faster form takes every row whose pairs lie in the image, y -
        // 2 .. y + 2, the way of the interior: the top and bottom rows of
        // the frame with the kernels of block row 1 and gh - 2.
        const bool windowRow = Fast ? (y >= 2 && y <= height - 3) : interiorRow;
        if (windowRow) {
            // Inside the frame every pixel uses its own block, block by block.
            const uint8_t* const window[5] = {rows.row(y - 2), rows.row(y - 1), rows.row(y), rows.row(y + 1),
                                              rows.row(y + 2)};
            const int32_t blockRow = (y < 4 ? 1 : (y > height - 5 ? gh - 2 : y >> 2)) * gw;
#if defined(__SSE2__)
            if (Fast) {
                binariseInteriorRowSse2(window, blockMap, periods, blockRow, width, out);
            } else {
                binariseInteriorRow(window, blockMap, periods, blockRow, 4, width, out);
            }
#else
            binariseInteriorRow(window, blockMap, periods, blockRow, 4, width, out);
#endif
            if (Fast) {
                // The four leftmost and rightmost columns, the outermost never ridge.
                for (int32_t x = 0; x < width; ++x) {
                    if (x == 4) x = width - 4;
                    const int32_t block = frameBlockIndex(x, y, width, height);
                    const uint8_t sector = blockMap[block];
                    out[x] = x != 0 && x != width - 1 && isRidgeSector(sector)
                                 ? binariseInnerFramePixel(window, pairFor(sector, periods[block]), x, width)
                                 : 0;
                }
                continue;
            }
        }
        for (int32_t x = 0; x < width; ++x) {
            if (windowRow && x == 4) x = width - 4;  // done above
            const int32_t block = frameBlockIndex(x, y, width, height);
            const uint8_t sector = blockMap[block];
            out[x] = isRidgeSector(sector)
                         ? binariseFramePixel(rows, pairFor(sector, periods[block]), x, y, width, height)
                         : 0;
        }
    }
}

}  // namespace

void binariseRidges(uint8_t* image, const uint8_t* blockMap, const uint8_t* periods, int32_t width,
                    int32_t height) {
    binariseRows<true>(image, blockMap, periods, width, height);
}

void binariseRidgesPlain(uint8_t* image, const uint8_t* blockMap, const uint8_t* periods, int32_t width,
                         int32_t height) {
    binariseRows<false>(image, blockMap, periods, width, height);
}

namespace {

#if defined(__SSE2__)
// Both cleaning rules on 16 pixels at once, as byte counts of their set
// neighbours: a set pixel stays when two or more neighbours are set and
// they do not all lie in the row above, the row below, the left column or
// the right column (all of them lie in a line exactly when the line holds
// as many as the whole neighbourhood); a clear pixel becomes set when three
// or more of its direct neighbours are.
inline __m128i cleanSixteen(const uint8_t* above, const uint8_t* row, const uint8_t* below) {
    const __m128i one = _mm_set1_epi8(1);
    const auto bit = [&one](const uint8_t* p) { return _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), one); };
    const __m128i upLeft = bit(above - 1), up = bit(above), upRight = bit(above + 1);
    const __m128i left = bit(row - 1), centre = bit(row), right = bit(row + 1);
    const __m128i downLeft = bit(below - 1), down = bit(below), downRight = bit(below + 1);
    const __m128i rowAbove = _mm_add_epi8(_mm_add_epi8(upLeft, up), upRight);
    const __m128i rowBelow = _mm_add_epi8(_mm_add_epi8(downLeft, down), downRight);
    const __m128i columnLeft = _mm_add_epi8(_mm_add_epi8(upLeft, left), downLeft);
    const __m128i columnRight = _mm_add_epi8(_mm_add_epi8(upRight, right), downRight);
    const __m128i all = _mm_add_epi8(_mm_add_epi8(rowAbove, rowBelow), _mm_add_epi8(left, right));
    const __m128i inOneLine = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(all, rowAbove), _mm_cmpeq_epi8(all, rowBelow)),
                                           _mm_or_si128(_mm_cmpeq_epi8(all, columnLeft), _mm_cmpeq_epi8(all, columnRight)));
    const __m128i stays = _mm_andnot_si128(inOneLine, _mm_cmpgt_epi8(all, one));
    const __m128i direct = _mm_add_epi8(_mm_add_epi8(up, down), _mm_add_epi8(left, right));
    const __m128i filled = _mm_cmpgt_epi8(direct, _mm_set1_epi8(2));
    const __m128i isSet = _mm_cmpeq_epi8(centre, one);
    const __m128i result = _mm_or_si128(_mm_and_si128(isSet, stays), _mm_andnot_si128(isSet, filled));
    return _mm_and_si128(result, one);
}
#endif

template <bool Fast>
void cleanRows(uint8_t* image, int32_t width, int32_t height) {
    if (width < 3 || height < 3 || width > kMaxInPlaceWidth) return;
    EntryRowRing rows(image, width, height);
    rows.advanceTo(0);

    for (int32_t y = 1; y <= height - 2; ++y) {
        rows.advanceTo(y);
        const uint8_t* above = rows.row(y - 1);
        const uint8_t* row = rows.row(y);
        const uint8_t* below = rows.row(y + 1);
        uint8_t* out = image + static_cast<std::size_t>(y) * width;
        int32_t from = 1;
#if defined(__SSE2__)
        if (Fast) {
            // The ring's rows can be read one byte beyond either end.
            for (; from + 15 <= width - 2; from += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + from), cleanSixteen(above + from, row + from, below + from));
        }
#endif
        uint8_t columns[kMaxInPlaceWidth];
        for (int32_t x = from - 1; x < width; ++x)
            columns[x] = static_cast<uint8_t>((above[x] != 0) | (row[x] != 0) << 1 | (below[x] != 0) << 2);
        for (int32_t x = from; x <= width - 2; ++x)
            out[x] = kCleaningWindowTable[columns[x - 1] << 6 | columns[x] << 3 | columns[x + 1]];
    }
}

}  // namespace

void cleanRidges(uint8_t* image, int32_t width, int32_t height) { cleanRows<true>(image, width, height); }

void cleanRidgesPlain(uint8_t* image, int32_t width, int32_t height) { cleanRows<false>(image, width, height); }

}  // namespace kv
