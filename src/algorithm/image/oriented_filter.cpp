#include "algorithm/image/oriented_filter.h"

#include "algorithm/image/entry_rows.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

constexpr int16_t kOrientedKernels[15][5][5] = {
    // sector 1
    {{ -3,  -9, -13,  -8,  -2}, {  1,   8,  18,  15,   5}, { 16,  57,  86,  57,  16}, {  5,  15,  18,   8,   1}, { -2,  -8, -13,  -9,  -3}},
    // sector 2
    {{ -3, -10, -12,  -5,   0}, { -4,   0,  20,  25,  10}, { 12,  53,  85,  53,  12}, { 10,  25,  20,   0,  -4}, {  0,  -5, -12, -10,  -3}},
    // sector 3
    {{ -3, -10, -10,   0,   2}, { -7,  -5,  25,  32,  11}, {  6,  46,  84,  46,   6}, { 11,  32,  25,  -5,  -7}, {  2,   0, -10, -10,  -3}},
    // sector 4
    {{ -3, -10,  -5,   5,   3}, { -9,  -7,  32,  36,   8}, { -1,  38,  83,  38,  -1}, {  8,  36,  32,  -7,  -9}, {  3,   5,  -5, -10,  -3}},
    // sector 5
    {{ -3,  -9,   1,   9,   3}, {-10,  -7,  40,  35,   4}, { -7,  30,  83,  30,  -7}, {  4,  35,  40,  -7, -10}, {  3,   9,   1,  -9,  -3}},
    // sector 6
    {{ -3,  -6,   8,  11,   1}, {-10,  -4,  48,  31,  -2}, {-10,  24,  84,  24, -10}, { -2,  31,  48,  -4, -10}, {  1,  11,   8,  -6,  -3}},
    // sector 7
    {{ -3,  -3,  14,   9,  -1}, {-10,   2,  54,  22,  -6}, {-13,  19,  85,  19, -13}, { -6,  22,  54,   2, -10}, { -1,   9,  14,  -3,  -3}},
    // sector 8
    {{ -3,   3,  16,   4,  -2}, { -9,  10,  57,  13,  -9}, {-13,  18,  86,  18, -13}, { -9,  13,  57,  10,  -9}, { -2,   4,  16,   3,  -3}},
    // sector 9
    {{ -1,   8,  15,  -1,  -3}, { -7,  20,  55,   4, -10}, {-13,  19,  86,  19, -13}, {-10,   4,  55,  20,  -7}, { -3,  -1,  15,   8,  -1}},
    // sector 10
    {{  1,  10,   9,  -6,  -3}, { -3,  29,  50,  -3, -10}, {-11,  22,  85,  22, -11}, {-10,  -3,  50,  29,  -3}, { -3,  -6,   9,  10,   1}},
    // sector 11
    {{  2,  10,   2,  -8,  -3}, {  2,  35,  42,  -6, -10}, { -8,  28,  83,  28,  -8}, {-10,  -6,  42,  35,   2}, { -3,  -8,   2,  10,   2}},
    // sector 12
    {{  3,   6,  -4,  -9,  -3}, {  7,  36,  34,  -7,  -9}, { -3,  36,  83,  36,  -3}, { -9,  -7,  34,  36,   7}, { -3,  -9,  -4,   6,   3}},
    // sector 13
    {{  2,   1,  -9, -10,  -3}, { 10,  34,  27,  -6,  -8}, {  4,  44,  84,  44,   4}, { -8,  -6,  27,  34,  10}, { -3, -10,  -9,   1,   2}},
    // sector 14
    {{  0,  -4, -12, -10,  -3}, { 10,  27,  21,  -1,  -5}, { 11,  51,  85,  51,  11}, { -5,  -1,  21,  27,  10}, { -3, -10, -12,  -4,   0}},
    // sector 15
    {{ -2,  -7, -13, -10,  -3}, {  7,  18,  18,   6,   0}, { 16,  56,  86,  56,  16}, {  0,   6,  18,  18,   7}, { -3, -10, -13,  -7,  -2}},
};

namespace {

// The four leftmost and rightmost columns: only the kernel positions inside
// the image count, and the result is normalised by their weights. Kernel
// rows need checking only in the top and bottom four rows.
template <bool CheckRows>
uint8_t filterFramePixel(const EntryRowWindow& rows, const int16_t (&kernel)[5][5], int32_t x, int32_t width) {
    int32_t sum = 0;
    int32_t weights = 0;
    for (int32_t i = 0; i < 5; ++i) {
        const uint8_t* row = rows.row[1 + i];  // row y - 2 + i
        if (CheckRows && row == nullptr) continue;
        for (int32_t j = 0; j < 5; ++j) {
            const int32_t xx = x - 2 + j;
            if (xx < 0 || xx >= width) continue;
            sum += kernel[i][j] * row[xx];
            weights += kernel[i][j];
        }
    }
    if (weights < 1) return rows.row[3][x];
    if (sum <= 0) return 0;
    const int32_t value = sum / weights;
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

// Sectors 1..15 choose a kernel; 0 (background), and any value the
// orientation stage never writes, leave the pixel as it is.
inline bool isFilterSector(uint8_t sector) { return static_cast<uint32_t>(sector) - 1u < 15u; }

// Every kernel is symmetric about its centre, which halves the work inside
// the image: entry k of the 25 (row-major) and entry 24 - k weigh a pair of
// pixels that can be added first.
constexpr bool kernelsAreSymmetric() {
    for (const auto& kernel : kOrientedKernels)
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                if (kernel[i][j] != kernel[4 - i][4 - j]) return false;
    return true;
}
static_assert(kernelsAreSymmetric(), "the interior sums add mirrored pixels before weighing them");

// A weight times a pixel, or times the sum of two, fits 16 bits.
constexpr bool productsFitSixteenBits() {
    for (const auto& kernel : kOrientedKernels)
        for (int k = 0; k < 25; ++k) {
            const int32_t w = kernel[k / 5][k % 5];
            const int32_t largest = (w < 0 ? -w : w) * (k == 12 ? 255 : 510);
            if (largest > 32767) return false;
        }
    return true;
}
static_assert(productsFitSixteenBits(), "the interior sums take 16-bit products");

constexpr int32_t kCentre = 12;

// The weights of a sector for one block: four columns of each of the kernel
// entries 0..12 (row-major); all zero for background (index 0).
struct BlockWeights {
    std::array<std::array<int16_t, 4>, kCentre + 1> columns;
};

constexpr std::array<BlockWeights, 16> buildBlockWeights() {
    std::array<BlockWeights, 16> table{};
    for (int32_t sector = 1; sector <= 15; ++sector)
        for (int32_t k = 0; k <= kCentre; ++k) table[sector].columns[k].fill(kOrientedKernels[sector - 1][k / 5][k % 5]);
    return table;
}
constexpr std::array<BlockWeights, 16> kBlockWeights = buildBlockWeights();

// The columns 4 .. width - 5 of the image, one row at a time. Every pixel of
// a block row uses the kernel of its block, so the weights are laid out once
// per block row as 13 planes, one per kernel entry 0..12 (row-major), each
// holding that entry for every column. A row is then 12 passes that weigh
// the pixel pairs at entries k and 24 - k, and one for the centre, in whole
// pieces of eight columns.
class RowFilter {
public:
    RowFilter(const uint8_t* sectors, int32_t width) : sectors_(sectors), width_(width) {}

    // Row y with the kernels of the given block row. In the top and bottom
    // four rows (edge) a kernel position in a row outside the image counts
    // for nothing, and the result is normalised by the weights counted.
    void filterRow(const EntryRowWindow& rows, int32_t blockRow, bool edge, uint8_t* out) {
        if (blockRow != blockRow_) layOutWeights(blockRow);
        const int32_t begin = 4;
        const int32_t end = width_ - 4;
        const int32_t pieces = (end + 7) & ~7;  // columns 0 .. pieces - 1
        std::array<int32_t, kMaxInPlaceWidth> sums;
        std::array<int32_t, kMaxInPlaceWidth> weightSums;
        {
            const int16_t* weights = plane(kCentre);
            const uint8_t* pixels = rows.row[3];
            for (int32_t x = 0; x < pieces; ++x) sums[x] = static_cast<int16_t>(weights[x] * pixels[x]);
            if (edge)
                for (int32_t x = 0; x < pieces; ++x) weightSums[x] = weights[x];
        }
        for (int32_t k = 0; k < kCentre; ++k) {
            const int32_t dy = k / 5 - 2;
            const int32_t dx = k % 5 - 2;
            const int16_t* weights = plane(k);
            const uint8_t* firstRow = rows.row[3 + dy];
            const uint8_t* secondRow = rows.row[3 - dy];
            const uint8_t* first = (firstRow ? firstRow : zeroRow_.data() + 4) + dx;
            const uint8_t* second = (secondRow ? secondRow : zeroRow_.data() + 4) - dx;
            for (int32_t x = 0; x < pieces; ++x)
                sums[x] += static_cast<int16_t>(weights[x] * static_cast<int16_t>(first[x] + second[x]));
            if (edge) {
                const int32_t counted = (firstRow != nullptr) + (secondRow != nullptr);
                for (int32_t x = 0; x < pieces; ++x) weightSums[x] += weights[x] * counted;
            }
        }
        if (edge) {
            for (int32_t x = begin; x < end; ++x) {
                if (!filtered_[x] || weightSums[x] < 1) continue;
                const int32_t value = sums[x] <= 0 ? 0 : sums[x] / weightSums[x];
                out[x] = static_cast<uint8_t>(value > 255 ? 255 : value);
            }
        } else {
            for (int32_t x = begin; x < end; ++x) {
                const int32_t s = sums[x];
                const int32_t value = s <= 0 ? 0 : (s >> 8 > 255 ? 255 : s >> 8);
                out[x] = filtered_[x] ? static_cast<uint8_t>(value) : out[x];  // background keeps its value
            }
        }
    }

private:
    int16_t* plane(int32_t k) { return weights_.data() + k * kMaxInPlaceWidth; }

    void layOutWeights(int32_t blockRow) {
        blockRow_ = blockRow;
        const uint8_t* sectors = sectors_ + blockRow * (width_ / 4);
        const int32_t begin = 4;
        const int32_t end = width_ - 4;
        // Four columns at a time (a last block cut short by the frame writes
        // past end, into columns no row uses); the columns outside the
        // blocks, up to whole pieces of eight, weigh 0.
        const int32_t blocksEnd = begin + 4 * ((end - begin + 3) / 4);
        for (int32_t k = 0; k <= kCentre; ++k) {
            std::fill(plane(k), plane(k) + begin, int16_t{0});
            std::fill(plane(k) + blocksEnd, plane(k) + ((end + 7) & ~7), int16_t{0});
        }
        for (int32_t x0 = begin; x0 < end; x0 += 4) {
            const uint8_t sector = sectors[x0 >> 2];
            const bool filtered = isFilterSector(sector);
            const BlockWeights& block = kBlockWeights[filtered ? sector : 0];
            for (int32_t k = 0; k <= kCentre; ++k)
                std::memcpy(plane(k) + x0, block.columns[k].data(), sizeof block.columns[k]);
            std::memset(filtered_.data() + x0, filtered ? 1 : 0, 4);
        }
    }

    const uint8_t* sectors_;
    int32_t width_;
    int32_t blockRow_ = -1;
    std::array<int16_t, (kCentre + 1) * kMaxInPlaceWidth> weights_;
    std::array<uint8_t, kMaxInPlaceWidth> filtered_;
    std::array<uint8_t, kMaxInPlaceWidth + 8> zeroRow_{};  // stands for rows outside the image
};

// The frame pixels' filter for filterRowsInPlace.
auto filterFramePixelOf(int32_t width) {
    return [width](const EntryRowWindow& window, uint8_t sector, int32_t x, bool edgeRow, uint8_t& pixel) {
        if (!isFilterSector(sector)) return;
        const auto& kernel = kOrientedKernels[sector - 1];
        pixel = edgeRow ? filterFramePixel<true>(window, kernel, x, width) : filterFramePixel<false>(window, kernel, x, width);
    };
}

#if defined(__SSE2__)
// The interior rows with SSE2, eight columns (two blocks) at a time, the
// sums kept in registers: the 12 mirrored pixel pairs and the centre are
// weighed two entries at a time by a multiply-add of 16-bit pair sums and
// weights into 32-bit sums, with the weights of each block's sector from a
// table. The top and bottom four rows take the same sums with a zero row
// for those outside the image, and so, for widths up to the widest
// unchecked one, does the frame of the other rows.
//
// Entries 2j and 2j + 1 form weight pair j (j = 0..5), the centre and a zero
// pair 6; each as (first, second) for the four columns of a block.
constexpr int32_t kWeightPairs = 7;

struct alignas(16) SectorWeightPairs {
    std::array<std::array<int16_t, 8>, kWeightPairs> pairs;
};

constexpr std::array<SectorWeightPairs, 16> buildSectorWeightPairs() {
    std::array<SectorWeightPairs, 16> table{};
    for (int32_t sector = 1; sector <= 15; ++sector)
        for (int32_t j = 0; j < kWeightPairs; ++j)
            for (int32_t c = 0; c < 4; ++c) {
                const int32_t first = 2 * j;
                const int32_t second = 2 * j + 1;
                table[sector].pairs[j][2 * c] = kOrientedKernels[sector - 1][first / 5][first % 5];
                table[sector].pairs[j][2 * c + 1] =
                    second <= kCentre && second != kCentre ? kOrientedKernels[sector - 1][second / 5][second % 5] : 0;
            }
    return table;
}
alignas(16) constexpr std::array<SectorWeightPairs, 16> kSectorWeightPairs = buildSectorWeightPairs();

// The pixel pair sums of entry k (k = 0..11; 12 the centre alone) for the
// eight columns from x0, as 16-bit lanes.
inline __m128i pairSums(const EntryRowWindow& rows, int32_t k, int32_t x0) {
    const __m128i zero = _mm_setzero_si128();
    const int32_t dy = k / 5 - 2;
    const int32_t dx = k % 5 - 2;
    const __m128i first = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows.row[3 + dy] + x0 + dx)), zero);
    if (k == kCentre) return first;
    const __m128i second = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows.row[3 - dy] + x0 - dx)), zero);
    return _mm_add_epi16(first, second);
}

// Per sector, the sum of each kernel column's five weights.
constexpr std::array<std::array<int32_t, 5>, 16> buildColumnWeightSums() {
    std::array<std::array<int32_t, 5>, 16> sums{};
    for (int32_t sector = 1; sector <= 15; ++sector)
        for (int32_t i = 0; i < 5; ++i)
            for (int32_t j = 0; j < 5; ++j) sums[sector][j] += kOrientedKernels[sector - 1][i][j];
    return sums;
}
constexpr std::array<std::array<int32_t, 5>, 16> kColumnWeightSums = buildColumnWeightSums();

// The frame pixels of the rows away from the top and bottom, for widths up
// to 253: every kernel position outside the image then lies in the zeroed
// bytes around a row of the ring and adds nothing to the sum. The weights
// counted are those of the kernel columns inside the image, which by the
// kernels' symmetry about their centre depend only on the distance e (0..3)
// from the nearer side edge: columns 2 - e .. 4 at the left edge, 0 .. 2 + e
// at the right, weighing the same.
constexpr int32_t kWidestUncheckedFrame = kMaxInPlaceWidth - 3;

constexpr std::array<std::array<int32_t, 4>, 16> buildFrameWeights() {
    std::array<std::array<int32_t, 4>, 16> table{};
    for (int32_t sector = 1; sector <= 15; ++sector)
        for (int32_t e = 0; e < 4; ++e)
            for (int32_t j = e < 2 ? 2 - e : 0; j <= 4; ++j) table[sector][e] += kColumnWeightSums[sector][j];
    return table;
}
constexpr std::array<std::array<int32_t, 4>, 16> kFrameWeights = buildFrameWeights();

constexpr bool frameWeightsAreSymmetric() {
    for (int32_t sector = 1; sector <= 15; ++sector)
        for (int32_t j = 0; j < 5; ++j)
            if (kColumnWeightSums[sector][j] != kColumnWeightSums[sector][4 - j]) return false;
    return true;
}
static_assert(frameWeightsAreSymmetric(), "the left and right frame count the same weights");

// The frame pixels' filter of the faster form: rows away from the top and
// bottom of images up to the widest unchecked width have theirs done by the
// row filter.
auto filterFramePixelSse2Of(int32_t width) {
    return [width](const EntryRowWindow& window, uint8_t sector, int32_t x, bool edgeRow, uint8_t& pixel) {
        if (!isFilterSector(sector) || (!edgeRow && width <= kWidestUncheckedFrame)) return;
        const auto& kernel = kOrientedKernels[sector - 1];
        pixel = edgeRow ? filterFramePixel<true>(window, kernel, x, width) : filterFramePixel<false>(window, kernel, x, width);
    };
}

class RowFilterSse2 {
public:
    RowFilterSse2(const uint8_t* sectors, int32_t width) : sectors_(sectors), width_(width) {}

    // In the top and bottom four rows (edge) a kernel position in a row
    // outside the image reads as 0 from a zero row, and each block's sums
    // are divided by the weights of its kernel in the rows that exist.
    void filterRow(const EntryRowWindow& rows, int32_t blockRow, bool edge, uint8_t* out) {
        EntryRowWindow window = rows;
        if (edge)
            for (const uint8_t*& row : window.row)
                if (row == nullptr) row = zeroRow_.data() + 4;
        const uint8_t* sectors = sectors_ + blockRow * (width_ / 4);
        const int32_t end = width_ - 4;
        for (int32_t x0 = 4; x0 < end; x0 += 8) {
            const uint8_t sectorA = sectors[x0 >> 2];
            // A block that begins at or beyond the end of the interior is
            // not read (it may lie beyond the grid's row).
            const uint8_t sectorB = x0 + 4 < end ? sectors[(x0 >> 2) + 1] : 0;
            const bool filteredA = isFilterSector(sectorA);
            const bool filteredB = isFilterSector(sectorB);
            if (!filteredA && !filteredB) continue;  // both keep their values
            const SectorWeightPairs& weightsA = kSectorWeightPairs[filteredA ? sectorA : 0];
            const SectorWeightPairs& weightsB = kSectorWeightPairs[filteredB ? sectorB : 0];
            __m128i sumA;
            __m128i sumB;
            twoBlockSums(window, x0, weightsA, weightsB, sumA, sumB);
            if (edge) {
                divideBlock(rows, sectorA, sumA, x0, end, out);
                if (x0 + 4 < end) divideBlock(rows, sectorB, sumB, x0 + 4, end, out);
                continue;
            }
            // s <= 0 gives 0, otherwise s >> 8 at most 255: the saturating
            // packs do both.
            const __m128i words = _mm_packs_epi32(_mm_srai_epi32(sumA, 8), _mm_srai_epi32(sumB, 8));
            const __m128i values = _mm_packus_epi16(words, words);
            if (x0 + 8 <= end) {
                // A background block keeps its entry values.
                const __m128i keep = _mm_setr_epi32(filteredA ? 0 : -1, filteredB ? 0 : -1, 0, 0);
                const __m128i entry = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows.row[3] + x0));
                const __m128i result = _mm_or_si128(_mm_and_si128(keep, entry), _mm_andnot_si128(keep, values));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x0), result);
                continue;
            }
            alignas(16) uint8_t bytes[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(bytes), values);
            for (int32_t c = 0; c < end - x0; ++c)
                if (c < 4 ? filteredA : filteredB) out[x0 + c] = bytes[c];
        }
        if (!edge && width_ <= kWidestUncheckedFrame) filterFrame(rows, blockRow, out);
    }

private:
    // The sums of the two blocks of the eight columns from x0.
    static void twoBlockSums(const EntryRowWindow& window, int32_t x0, const SectorWeightPairs& weightsA,
                             const SectorWeightPairs& weightsB, __m128i& sumA, __m128i& sumB) {
        sumA = _mm_setzero_si128();
        sumB = _mm_setzero_si128();
        for (int32_t j = 0; j < kWeightPairs; ++j) {
            const __m128i first = pairSums(window, 2 * j, x0);
            const __m128i second = 2 * j + 1 < kCentre ? pairSums(window, 2 * j + 1, x0) : _mm_setzero_si128();
            const __m128i wa = _mm_load_si128(reinterpret_cast<const __m128i*>(weightsA.pairs[j].data()));
            const __m128i wb = _mm_load_si128(reinterpret_cast<const __m128i*>(weightsB.pairs[j].data()));
            sumA = _mm_add_epi32(sumA, _mm_madd_epi16(_mm_unpacklo_epi16(first, second), wa));
            sumB = _mm_add_epi32(sumB, _mm_madd_epi16(_mm_unpackhi_epi16(first, second), wb));
        }
    }

    // The four leftmost and the four rightmost pixels of a row away from the
    // top and bottom, with the kernels of block columns 1 and gw - 2 of its
    // block row, four at a time like a block (the four columns after them
    // weigh nothing): their sums by the weights counted at their distance
    // from the edge, 0 for a sum of 0 or less and at most 255, the entry
    // value kept where the weights come to less than 1.
    void filterFrame(const EntryRowWindow& rows, int32_t blockRow, uint8_t* out) const {
        const int32_t gw = width_ / 4;
        const uint8_t* sectors = sectors_ + blockRow * gw;
        const auto filterSide = [&](uint8_t sector, int32_t x0, bool left) {
            if (!isFilterSector(sector)) return;
            __m128i sum;
            __m128i none;
            twoBlockSums(rows, x0, kSectorWeightPairs[sector], kSectorWeightPairs[0], sum, none);
            int32_t sums[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), sum);
            for (int32_t c = 0; c < 4; ++c) {
                const int32_t weights = kFrameWeights[sector][left ? c : 3 - c];
                if (weights < 1) continue;
                const int32_t value = sums[c] <= 0 ? 0 : sums[c] / weights;
                out[x0 + c] = static_cast<uint8_t>(value > 255 ? 255 : value);
            }
        };
        filterSide(sectors[1], 0, true);
        filterSide(sectors[gw - 2], width_ - 4, false);
    }

    // The block's columns from x0 (up to end) of an edge row: the sums by
    // the weights counted, 0 for a sum of 0 or less and at most 255; a
    // block whose weights come to less than 1 keeps its values.
    static void divideBlock(const EntryRowWindow& rows, uint8_t sector, __m128i sum, int32_t x0, int32_t end, uint8_t* out) {
        if (!isFilterSector(sector)) return;
        int32_t weights = 0;
        for (int32_t k = 0; k < 25; ++k)
            if (rows.row[1 + k / 5] != nullptr) weights += kOrientedKernels[sector - 1][k / 5][k % 5];
        if (weights < 1) return;
        int32_t sums[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), sum);
        for (int32_t c = 0; c < 4 && x0 + c < end; ++c) {
            const int32_t value = sums[c] <= 0 ? 0 : sums[c] / weights;
            out[x0 + c] = static_cast<uint8_t>(value > 255 ? 255 : value);
        }
    }

    const uint8_t* sectors_;
    int32_t width_;
    std::array<uint8_t, kMaxInPlaceWidth + 8> zeroRow_{};  // stands for rows outside the image
};
#endif

}  // namespace

void filterOriented(uint8_t* image, const uint8_t* sectors, int32_t width, int32_t height) {
#if defined(__SSE2__)
    if (!fitsInPlaceStages(width, height)) return;
    RowFilterSse2 rowFilter(sectors, width);
    filterRowsInPlace(image, sectors, width, height, rowFilter, filterFramePixelSse2Of(width));
#else
    filterOrientedPlain(image, sectors, width, height);
#endif
}

void filterOrientedPlain(uint8_t* image, const uint8_t* sectors, int32_t width, int32_t height) {
    if (!fitsInPlaceStages(width, height)) return;
    RowFilter rowFilter(sectors, width);
    filterRowsInPlace(image, sectors, width, height, rowFilter, filterFramePixelOf(width));
}

}  // namespace kv
