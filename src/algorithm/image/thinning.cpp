#include "algorithm/image/thinning.h"

#include "algorithm/features/geometry.h"
#include "algorithm/image/entry_rows.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

// Row = code rounded down to a multiple of 16, column = the remainder.
constexpr uint8_t kThinningTable[256] = {
    0, 0, 0, 1, 0, 3, 2, 3, 0, 0, 0, 0, 2, 3, 2, 3,  // 0
    0, 0, 0, 0, 3, 2, 3, 2, 1, 0, 0, 0, 3, 2, 3, 2,  // 16
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 32
    1, 0, 0, 0, 3, 2, 3, 2, 1, 0, 0, 0, 3, 2, 3, 2,  // 48
    0, 3, 0, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1,  // 64
    3, 2, 0, 2, 1, 0, 1, 0, 3, 2, 0, 2, 1, 0, 1, 0,  // 80
    2, 3, 0, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1,  // 96
    3, 2, 0, 2, 1, 0, 1, 0, 3, 2, 0, 2, 1, 0, 1, 0,  // 112
    0, 1, 0, 1, 0, 3, 0, 3, 0, 0, 0, 0, 0, 3, 0, 3,  // 128
    0, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 2, 0, 2,  // 144
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 160
    0, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 2, 0, 2,  // 176
    2, 3, 0, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1,  // 192
    3, 2, 0, 2, 1, 0, 1, 0, 3, 2, 0, 2, 1, 0, 1, 0,  // 208
    2, 3, 0, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1,  // 224
    3, 2, 0, 2, 1, 0, 1, 0, 3, 2, 0, 2, 1, 0, 1, 0,  // 240
};

namespace {

constexpr uint8_t kMarked = 3;

inline uint8_t* at(uint8_t* image, int32_t width, int32_t x, int32_t y) {
    return image + static_cast<std::size_t>(y) * width + x;
}

// The eight neighbours of a pixel, in the order of the bits of its
// neighbour code (0 right .. 7 lower right), each as one bit of Bits, or of
// as many pixels at once as Bits has bits; a bit is set for a non-zero
// neighbour.
template <class Bits>
struct Neighbours {
    Bits right;
    Bits upperRight;
    Bits above;
    Bits upperLeft;
    Bits left;
    Bits lowerLeft;
    Bits below;
    Bits lowerRight;
};

// The table in logic form. Row-wise deletion needs exactly one of the left
// and right neighbours set; these say when it happens for either.
template <class Bits>
constexpr Bits rowWiseWithLeftOnly(const Neighbours<Bits>& n) {
    return (n.above & n.below) | (n.above & ~n.lowerRight) | (n.below & ~n.upperRight) |
           (~(n.lowerRight | n.upperRight) & (n.lowerLeft | n.upperLeft));
}

template <class Bits>
constexpr Bits rowWiseWithRightOnly(const Neighbours<Bits>& n) {
    return (n.above & n.below) | (n.above & ~n.lowerLeft) | (n.below & ~n.upperLeft) |
           (~(n.lowerLeft | n.upperLeft) & (n.lowerRight | n.upperRight));
}

template <class Bits>
constexpr Bits deletableRowWise(const Neighbours<Bits>& n) {
    return (n.left & ~n.right & rowWiseWithLeftOnly(n)) | (n.right & ~n.left & rowWiseWithRightOnly(n));
}

// Column-wise deletion, likewise, needs exactly one of the neighbours above
// and below set.
template <class Bits>
constexpr Bits columnWiseWithAboveOnly(const Neighbours<Bits>& n) {
    return (n.left & n.right) | (n.left & ~n.lowerRight) | (n.right & ~n.lowerLeft) |
           (~(n.lowerLeft | n.lowerRight) & (n.upperLeft | n.upperRight));
}

template <class Bits>
constexpr Bits columnWiseWithBelowOnly(const Neighbours<Bits>& n) {
    return (n.left & n.right) | (n.left & ~n.upperRight) | (n.right & ~n.upperLeft) |
           (~(n.upperLeft | n.upperRight) & (n.lowerLeft | n.lowerRight));
}

template <class Bits>
constexpr Bits deletableColumnWise(const Neighbours<Bits>& n) {
    return (n.above & ~n.below & columnWiseWithAboveOnly(n)) | (n.below & ~n.above & columnWiseWithBelowOnly(n));
}

constexpr Neighbours<uint32_t> neighboursOfCode(int32_t code) {
    auto bit = [code](int32_t i) { return static_cast<uint32_t>((code >> i) & 1); };
    return {bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), bit(7)};
}

constexpr bool logicMatchesTable() {
    for (int32_t code = 0; code < 256; ++code) {
        const Neighbours<uint32_t> n = neighboursOfCode(code);
        if ((deletableRowWise(n) & 1) != (kThinningTable[code] & 1u)) return false;
        if ((deletableColumnWise(n) & 1) != ((kThinningTable[code] >> 1) & 1u)) return false;
    }
    return true;
}

// Thinning keeps notes per row and per column; larger images are left as
// they are.
constexpr int32_t kMaxThinningRows = 512;
constexpr int32_t kMaxThinningColumns = kMaxInPlaceWidth;
constexpr int32_t kWordsPerRow = kMaxThinningColumns / 64;
constexpr int32_t kWordsPerColumn = kMaxThinningRows / 64;

// One bit per pixel of a row, column x in bit x % 64 of word x / 64, with an
// empty word on either side. Left undefined until cleared.
class RowBits {
public:
    void clear() { words_.fill(0); }
    uint64_t& operator[](int32_t w) { return words_[w + 1]; }
    uint64_t operator[](int32_t w) const { return words_[w + 1]; }
    // Bit x holds pixel x - 1, or pixel x + 1.
    uint64_t fromLeft(int32_t w) const { return words_[w + 1] << 1 | words_[w] >> 63; }
    uint64_t fromRight(int32_t w) const { return words_[w + 1] >> 1 | words_[w + 2] << 63; }
    // Pixels x - 1, x and x + 1 as bits 0, 1 and 2 (x >= 1).
    uint32_t around(int32_t x) const {
        const int32_t w = (x - 1) >> 6;
        const int32_t shift = (x - 1) & 63;
        uint64_t bits = words_[w + 1] >> shift;
        if (shift > 61) bits |= words_[w + 2] << (64 - shift);
        return static_cast<uint32_t>(bits & 7);
    }
    bool any() const {
        uint64_t any = 0;
        for (uint64_t word : words_) any |= word;
        return any != 0;
    }

private:
    std::array<uint64_t, kWordsPerRow + 2> words_;
};

// The neighbours of the 64 pixels of word w of a row.
inline Neighbours<uint64_t> neighboursOfWord(const RowBits& above, const RowBits& row, const RowBits& below,
                                             int32_t w) {
    return {row.fromRight(w),   above.fromRight(w), above[w], above.fromLeft(w),
            row.fromLeft(w),    below.fromLeft(w),  below[w], below.fromRight(w)};
}

// Column-wise deletion of one pixel by its 3 x 3 window, indexed by
// the pixels above (bits 0..2, from the left), in the row (3..5) and below
// (6..8).
constexpr std::array<uint8_t, 512> buildColumnWiseWindowTable() {
    std::array<uint8_t, 512> table{};
    for (int32_t window = 0; window < 512; ++window) {
        const int32_t code = ((window >> 8) & 1) << 7 | ((window >> 7) & 1) << 6 | ((window >> 6) & 1) << 5 |
                             ((window >> 3) & 1) << 4 | (window & 1) << 3 | ((window >> 1) & 1) << 2 |
                             ((window >> 2) & 1) << 1 | ((window >> 5) & 1);
        table[window] = static_cast<uint8_t>((kThinningTable[code] >> 1) & 1);
    }
    return table;
}
constexpr std::array<uint8_t, 512> kColumnWiseWindowTable = buildColumnWiseWindowTable();

// Pixels next to or on a pixel set in any of three rows, within inside.
inline uint64_t nearWord(const RowBits& above, const RowBits& row, const RowBits& below, int32_t w, uint64_t inside) {
    const uint64_t centre = above[w] | row[w] | below[w];
    const uint64_t left = above.fromLeft(w) | row.fromLeft(w) | below.fromLeft(w);
    const uint64_t right = above.fromRight(w) | row.fromRight(w) | below.fromRight(w);
    return (centre | left | right) & inside;
}

// Eight bytes of a row, the first lowest.
inline uint64_t loadEight(const uint8_t* bytes) {
    uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, bytes, sizeof value);
    } else {
        for (int32_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

inline void storeEight(uint8_t* bytes, uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &value, sizeof value);
    } else {
        for (int32_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Eight bytes each 0 or 1 as eight bits, the first byte lowest: the product
// moves byte i to bit 56 + i, and no two partial products meet below bit 64.
inline uint32_t packEightFlags(uint64_t flags) {
    return static_cast<uint32_t>((flags * 0x0102040810204080u) >> 56);
}

// For each of eight bytes, 1 if any of the bits in mask is set in it, else 0.
inline uint64_t anyBitsPerByte(uint64_t bytes, uint64_t mask) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    const uint64_t masked = bytes & mask;
    const uint64_t high = ((masked & kLow7) + kLow7) | masked;
    return (high >> 7) & 0x0101010101010101u;
}

enum class ByteTest { kAsIs, kAny };

// One bit for each pixel of word w of a row: with kAny whether the pixel has
// any of the bits of mask set; with kAsIs the pixels are all 0 or 1 (and
// mask is 1) and are taken as they are.
inline uint64_t bitsOfWord(const uint8_t* row, int32_t width, int32_t w, uint8_t mask, ByteTest test) {
    auto group = [&](int32_t x0) {
        const uint64_t bytes = loadEight(row + x0);
        return static_cast<uint64_t>(
            packEightFlags(test == ByteTest::kAsIs ? bytes : anyBitsPerByte(bytes, mask * 0x0101010101010101u)));
    };
    uint64_t bits = 0;
    const int32_t x0 = 64 * w;
    if (x0 + 64 <= width) {
        for (int32_t g = 0; g < 8; ++g) bits |= group(x0 + 8 * g) << (8 * g);
        return bits;
    }
    int32_t x = x0;
    for (; x + 8 <= width; x += 8) bits |= group(x) << (x - x0);
    for (; x < width; ++x) bits |= static_cast<uint64_t>((row[x] & mask) != 0) << (x - x0);
    return bits;
}

// Eight bytes each 0xFF or 0, from the bits of an index.
constexpr std::array<uint64_t, 256> buildByteMasks() {
    std::array<uint64_t, 256> masks{};
    for (int32_t bits = 0; bits < 256; ++bits)
        for (int32_t i = 0; i < 8; ++i)
            if ((bits >> i) & 1) masks[bits] |= uint64_t{0xFF} << (8 * i);
    return masks;
}
constexpr std::array<uint64_t, 256> kByteMasks = buildByteMasks();

// The row's pixels as bits, a bit set for each non-zero pixel; says whether
// the row holds values other than 0 and 1.
bool readRowBits(const uint8_t* row, int32_t width, RowBits& bits) {
    bits.clear();
#if defined(__SSE2__)
    // Sixteen pixels at a time (never across a word), the rest one by one.
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    __m128i others = zero;
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        others = _mm_or_si128(others, _mm_subs_epu8(pixels, one));
        const uint32_t clear = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, zero)));
        bits[x >> 6] |= static_cast<uint64_t>(~clear & 0xFFFFu) << (x & 63);
    }
    bool holdsOthers = _mm_movemask_epi8(_mm_cmpeq_epi8(others, zero)) != 0xFFFF;
    for (; x < width; ++x) {
        bits[x >> 6] |= static_cast<uint64_t>(row[x] != 0) << (x & 63);
        holdsOthers |= row[x] > 1;
    }
    return holdsOthers;
#else
    uint8_t high = 0;
    for (int32_t x = 0; x < width; ++x) high |= static_cast<uint8_t>(row[x] & 0xFE);
    for (int32_t w = 0; w < (width + 63) / 64; ++w)
        bits[w] = high == 0 ? bitsOfWord(row, width, w, 1, ByteTest::kAsIs) : bitsOfWord(row, width, w, 0xFF, ByteTest::kAny);
    return high != 0;
#endif
}

#if defined(__SSE2__)
// Sixteen bytes each 0xFF or 0, from the bits of keep (bit i for byte i).
inline __m128i byteMaskOf(uint32_t keep) {
    __m128i bytes = _mm_cvtsi32_si128(static_cast<int32_t>(keep));
    bytes = _mm_unpacklo_epi8(bytes, bytes);     // low, low, high, high
    bytes = _mm_unpacklo_epi16(bytes, bytes);    // low x 4, high x 4
    bytes = _mm_unpacklo_epi32(bytes, bytes);    // low x 8, high x 8
    const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    return _mm_cmpeq_epi8(_mm_and_si128(bytes, bit), bit);
}
#endif

// Bit x of candidates (x % 64 of word x / 64) for every pixel x of a row,
// 1 .. width - 2, of value 1 whose eight neighbours sum to at most 1; says
// whether there is any. A byte sum may wrap for pixels other than 0, 1 and
// 3; that only adds candidates, which removeSpurs turns away.
bool findEndCandidates(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width,
                       std::array<uint64_t, kWordsPerRow + 1>& candidates) {
    candidates.fill(0);
    int32_t x = 1;
#if defined(__SSE2__)
    // Sixteen pixels at a time, reading columns x - 1 .. x + 16.
    const __m128i one = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; x + 17 <= width; x += 16) {
        __m128i sum = _mm_add_epi8(load(above + x - 1), load(above + x));
        sum = _mm_add_epi8(sum, load(above + x + 1));
        sum = _mm_add_epi8(sum, load(row + x - 1));
        sum = _mm_add_epi8(sum, load(row + x + 1));
        sum = _mm_add_epi8(sum, load(below + x - 1));
        sum = _mm_add_epi8(sum, load(below + x));
        sum = _mm_add_epi8(sum, load(below + x + 1));
        const __m128i found = _mm_and_si128(_mm_cmpeq_epi8(load(row + x), one),
                                            _mm_cmpeq_epi8(_mm_subs_epu8(sum, one), zero));
        const auto bits = static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(found)));
        const int32_t shift = x & 63;
        candidates[x >> 6] |= bits << shift;
        if (shift > 48) candidates[(x >> 6) + 1] |= bits >> (64 - shift);
    }
#endif
    for (; x <= width - 2; ++x) {
        const auto sum = static_cast<uint8_t>(above[x - 1] + above[x] + above[x + 1] + row[x - 1] + row[x + 1] +
                                              below[x - 1] + below[x] + below[x + 1]);
        candidates[x >> 6] |= static_cast<uint64_t>((row[x] == 1) & (sum <= 1)) << (x & 63);
    }
    uint64_t any = 0;
    for (uint64_t word : candidates) any |= word;
    return any != 0;
}

}  // namespace

static_assert(logicMatchesTable(), "the deletion logic is that of the thinning table");

void thinRidges(uint8_t* image, int32_t width, int32_t height) {
    if (width < 3 || height < 3 || height > kMaxThinningRows || width > kMaxThinningColumns) return;
    const int32_t words = (width + 63) / 64;

    // The image as bits, a bit set for each non-zero pixel. Every change the
    // cycles make is a 1 becoming 0, which is written back at the end; until
    // then the image holds its entry values. Rows that hold values other
    // than 0 and 1 are noted: those pixels are never marked.
    std::array<RowBits, kMaxThinningRows> set;
    std::array<bool, kMaxThinningRows> holdsOthers;
    for (int32_t y = 0; y < height; ++y) holdsOthers[y] = readRowBits(at(image, width, 0, y), width, set[y]);

    // The pixels examined: columns 1 .. width - 2.
    RowBits insideRow;
    insideRow.clear();
    for (int32_t x = 1; x <= width - 2; ++x) insideRow[x >> 6] |= uint64_t{1} << (x & 63);

    // Marks as bits by row; those that survive the row-wise pass as bits by
    // column, for the column-wise pass.
    std::array<RowBits, kMaxThinningRows> marks;
    for (int32_t y = 0; y < height; ++y) marks[y].clear();
    std::array<std::array<uint64_t, kWordsPerColumn>, kMaxThinningColumns> survivors;
    for (int32_t x = 0; x < width; ++x) survivors[x].fill(0);

    // Only marked pixels change in a cycle, and whether a pixel is marked
    // depends on nothing but its 3 x 3 neighbourhood. So after the first
    // cycle only pixels next to or on one marked in the previous cycle need
    // examining: everywhere else the outcome would be the same as before,
    // nothing marked. Rows firstRow .. lastRow hold all of them; every other
    // row holds no marks from the last cycle.
    int32_t firstRow = 1;
    int32_t lastRow = height - 2;
    bool firstCycle = true;
    int32_t firstChanged = height;  // the rows that held marks
    int32_t lastChanged = -1;

    for (;;) {
        // Marking: every 1 whose neighbour code allows deletion. A mark
        // leaves a pixel set, so the marking reads nothing it changes.
        int32_t firstMarked = height;
        int32_t lastMarked = -1;
        RowBits marksAbove;  // the last cycle's marks of the row above
        marksAbove.clear();
        for (int32_t y = firstRow; y <= lastRow; ++y) {
            RowBits found;
            found.clear();
            for (int32_t w = 0; w < words; ++w) {
                uint64_t examine = set[y][w] & insideRow[w];
                if (holdsOthers[y]) examine &= ~bitsOfWord(at(image, width, 0, y), width, w, 0xFE, ByteTest::kAny);
                if (!firstCycle && examine != 0) examine &= nearWord(marksAbove, marks[y], marks[y + 1], w, examine);
                if (examine == 0) continue;
                const Neighbours<uint64_t> n = neighboursOfWord(set[y - 1], set[y], set[y + 1], w);
                found[w] = examine & (deletableRowWise(n) | deletableColumnWise(n));
            }
            marksAbove = marks[y];
            marks[y] = found;
            if (found.any()) {
                if (firstMarked > y) firstMarked = y;
                lastMarked = y;
            }
        }
        if (lastMarked < 0) break;

        // Row-wise deletion, rows from the top, each from the left. The
        // pixels above are final, those below and to the right as at the
        // start of the pass; only the left neighbour of a pixel can have
        // been deleted by the same row's pass, and only if it was marked.
        // For a marked pixel with a marked left neighbour the outcome
        // either does not depend on that neighbour, or (right neighbour
        // set) it is deleted just when that neighbour was, or (right
        // neighbour clear, so the last of a run of marks) just when that
        // neighbour was not. Deletions therefore spread rightwards through
        // runs of the first kind, which an addition carries.
        for (int32_t y = firstMarked; y <= lastMarked; ++y) {
            uint64_t carry = 0;      // whether the last pixel of the word before was deleted
            uint64_t leftMarks = 0;  // the word before, its marks and set pixels as at the start
            uint64_t leftSet = 0;
            for (int32_t w = 0; w < words; ++w) {
                const uint64_t marked = marks[y][w];
                const uint64_t rowSet = set[y][w];
                if (marked == 0) {
                    carry = 0;
                    leftMarks = 0;
                    leftSet = rowSet;
                    continue;
                }
                Neighbours<uint64_t> n = neighboursOfWord(set[y - 1], set[y], set[y + 1], w);
                n.left = rowSet << 1 | leftSet >> 63;
                const uint64_t markedLeft = marked & (marked << 1 | leftMarks >> 63);
                const uint64_t alone = marked & ~markedLeft;
                const uint64_t withLeft = rowWiseWithLeftOnly(n) & ~n.right;
                const uint64_t withRight = rowWiseWithRightOnly(n) & n.right;
                // Deleted whatever came before: marked pixels whose left
                // neighbour stays as it was.
                const uint64_t starts = alone & ((n.left & withLeft) | (~n.left & withRight));
                // Deleted when the left neighbour is.
                const uint64_t follows = markedLeft & withRight;
                const uint64_t run = starts | follows;
                const uint64_t spread = (((run + starts + carry) ^ run) | starts) & run;
                const uint64_t spreadLeft = spread << 1 | carry;
                // Deleted when the left neighbour is not.
                const uint64_t ends = markedLeft & withLeft & ~spreadLeft;
                const uint64_t deleted = spread | ends;

                carry = deleted >> 63;
                leftMarks = marked;
                leftSet = rowSet;
                set[y][w] = rowSet & ~deleted;
                uint64_t kept = marked & ~deleted;
                while (kept != 0) {
                    const int32_t x = 64 * w + std::countr_zero(kept);
                    kept &= kept - 1;
                    survivors[x][y >> 6] |= uint64_t{1} << (y & 63);
                }
            }
        }

        // Column-wise deletion, columns from the left, each from the top; a
        // mark that survives it is a 1 again.
        const int32_t firstWord = firstMarked >> 6;
        const int32_t lastWord = lastMarked >> 6;
        for (int32_t x = 1; x <= width - 2; ++x) {
            for (int32_t w = firstWord; w <= lastWord; ++w) {
                uint64_t rows = survivors[x][w];
                if (rows == 0) continue;
                survivors[x][w] = 0;
                while (rows != 0) {
                    const int32_t y = w * 64 + std::countr_zero(rows);
                    rows &= rows - 1;
                    const uint32_t window = set[y - 1].around(x) | set[y].around(x) << 3 | set[y + 1].around(x) << 6;
                    const uint64_t deleted = kColumnWiseWindowTable[window];
                    set[y][x >> 6] &= ~(deleted << (x & 63));
                }
            }
        }

        if (firstChanged > firstMarked) firstChanged = firstMarked;
        if (lastChanged < lastMarked) lastChanged = lastMarked;
        firstRow = firstMarked - 1 > 1 ? firstMarked - 1 : 1;
        lastRow = lastMarked + 1 < height - 2 ? lastMarked + 1 : height - 2;
        firstCycle = false;
    }

    // Deleted pixels become 0; the others keep their values.
    for (int32_t y = firstChanged; y <= lastChanged; ++y) {
        uint8_t* row = at(image, width, 0, y);
        int32_t x0 = 0;
#if defined(__SSE2__)
        for (; x0 + 16 <= width; x0 += 16) {
            const auto keep = static_cast<uint32_t>((set[y][x0 >> 6] >> (x0 & 63)) & 0xFFFF);
            uint8_t* pixels = row + x0;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels),
                             _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)), byteMaskOf(keep)));
        }
#endif
        for (; x0 < width; x0 += 8) {
            const auto keep = static_cast<uint32_t>((set[y][x0 >> 6] >> (x0 & 63)) & 0xFF);
            if (x0 + 8 <= width) {
                storeEight(row + x0, loadEight(row + x0) & kByteMasks[keep]);
            } else {
                for (int32_t x = x0; x < width; ++x)
                    if (((keep >> (x - x0)) & 1) == 0) row[x] = 0;
            }
        }
    }
}

void removeSpurs(uint8_t* image, int32_t width, int32_t height) {
    if (width < 3 || height < 3 || height > kMaxThinningRows || width > kMaxThinningColumns) return;
    const RidgeImage ridges{image, width, height};

    for (int32_t y = 1; y <= height - 2; ++y) {
        // The pixels of the row that can be isolated or free ends. Sums only
        // grow during the scan (marks add 2, and only isolated pixels, which
        // touch nothing, are cleared), so the row's candidates are found
        // before the row is worked through and checked again on the way.
        uint8_t* row = at(image, width, 0, y);
        const uint8_t* above = row - width;
        const uint8_t* below = row + width;
        std::array<uint64_t, kWordsPerRow + 1> candidates;
        if (!findEndCandidates(above, row, below, width, candidates)) continue;

        for (int32_t w = 0; w < kWordsPerRow; ++w) {
            for (uint64_t found = candidates[w]; found != 0; found &= found - 1) {
                const int32_t x = 64 * w + std::countr_zero(found);
                uint8_t* pixel = row + x;
                if (*pixel != 1) continue;
                const int32_t sum = above[x - 1] + above[x] + above[x + 1] + pixel[-1] + pixel[1] + below[x - 1] +
                                    below[x] + below[x + 1];
                if (sum == 0) {
                    *pixel = 0;  // isolated
                    continue;
                }
                if (sum != 1) continue;

                // A free end: follow the line up to four steps.
                Point line[5];
                line[0] = {x, y};
                line[1] = traceRidgeStep(ridges, line[0], kNoPoint).point();
                int32_t stop = 0;
                int32_t stopCount = 1;
                for (int32_t k = 2; k <= 4; ++k) {
                    const TraceResult step = traceRidgeStep(ridges, line[k - 1], line[k - 2]);
                    line[k] = step.point();
                    if (step.count != 1) {
                        stop = k;
                        stopCount = step.count;
                        break;
                    }
                }
                if (stop == 0) continue;                    // long enough
                if (stopCount == 3 && stop >= 3) continue;  // reaches a junction: a real ridge
                // A fragment that ends loses all its pixels; a spur that forks or
                // branches loses those before the pixel where it does.
                const int32_t doomed = stopCount == 0 ? stop : stop - 1;
                for (int32_t k = 0; k < doomed; ++k) *at(image, width, line[k].x, line[k].y) = kMarked;
            }
        }
    }

    for (int32_t i = 0; i < width * height; ++i) image[i] = image[i] == kMarked ? 0 : image[i];

    thinRidges(image, width, height);
}

}  // namespace kv
