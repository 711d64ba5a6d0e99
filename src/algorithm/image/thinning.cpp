#include "algorithm/image/thinning.h"

#include "algorithm/features/geometry.h"
#include "algorithm/image/entry_rows.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace kv {

// Row = code rounded down to a multiple of 16, column = the remainder.
const uint8_t kThinningTable[256] = {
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

// Bit 7 lower right, 6 below, 5 lower left, 4 left, 3 upper left, 2 above,
// 1 upper right, 0 right; a bit is set for any non-zero neighbour.
inline int32_t neighbourCode(const uint8_t* pixel, int32_t width) {
    const uint8_t* above = pixel - width;
    const uint8_t* below = pixel + width;
    return (below[1] != 0) << 7 | (below[0] != 0) << 6 | (below[-1] != 0) << 5 | (pixel[-1] != 0) << 4 |
           (above[-1] != 0) << 3 | (above[0] != 0) << 2 | (above[1] != 0) << 1 | (pixel[1] != 0);
}

// Table values that allow deletion in the row-wise and the column-wise
// sub-pass.
inline bool deletableRowWise(int32_t code) { return (kThinningTable[code] & 1) != 0; }
inline bool deletableColumnWise(int32_t code) { return (kThinningTable[code] & 2) != 0; }

inline uint8_t* at(uint8_t* image, int32_t width, int32_t x, int32_t y) {
    return image + static_cast<std::size_t>(y) * width + x;
}

// Thinning keeps notes per row and per column; larger images are left as
// they are.
constexpr int32_t kMaxThinningRows = 512;
constexpr int32_t kMaxThinningColumns = kMaxInPlaceWidth;
constexpr int32_t kRowWords = kMaxThinningRows / 64;

// The marking test for a whole 3 x 3 window at once, indexed by
// 64 x left column + 8 x centre column + right column, each column as
// above + 2 x middle + 4 x below (bits set for non-zero pixels): 1 when the
// centre is set and the table allows deleting it, else 0.
constexpr std::array<uint8_t, 512> buildWindowMarkTable() {
    std::array<uint8_t, 512> table{};
    for (int window = 0; window < 512; ++window) {
        const int left = window >> 6;
        const int centre = (window >> 3) & 7;
        const int right = window & 7;
        if ((centre & 2) == 0) continue;
        const int code = (right & 4) << 5 | (centre & 4) << 4 | (left & 4) << 3 | (left & 2) << 3 | (left & 1) << 3 |
                         (centre & 1) << 2 | (right & 1) << 1 | (right & 2) >> 1;
        table[window] = kThinningTable[code] != 0 ? 1 : 0;
    }
    return table;
}
constexpr std::array<uint8_t, 512> kWindowMarkTable = buildWindowMarkTable();

// A stretch of columns, from .. to inclusive; empty when from > to.
struct Span {
    int32_t from;
    int32_t to;
};

// The columns marked in one row, from the left.
struct RowMarks {
    int32_t count = 0;
    std::array<int16_t, kMaxThinningColumns> columns;
};

// Marks the pixels of value 1 in columns span.from .. span.to of one row
// (within 1 .. width - 2) whose neighbour code allows deletion: a 1 becomes
// 3. A mark leaves a pixel non-zero, so the windows can all be read before
// any mark is written. Works in pieces of 64 pixels, each in a few simple
// passes.
void markRow(uint8_t* row, int32_t width, Span span, RowMarks& marked) {
    constexpr int32_t kPiece = 64;
    const uint8_t* above = row - width;
    const uint8_t* below = row + width;
    marked.count = 0;
    for (int32_t x0 = span.from; x0 <= span.to; x0 += kPiece) {
        const int32_t n = span.to + 1 - x0 < kPiece ? span.to + 1 - x0 : kPiece;  // pixels x0 .. x0 + n - 1

        uint8_t centres = 0;
        for (int32_t i = 0; i < n; ++i) centres |= row[x0 + i];
        if (centres == 0) continue;

        // Column i holds the pixels above, in and below the row at x0 - 1 + i.
        uint8_t columns[kPiece + 2];
        for (int32_t i = 0; i < n + 2; ++i) {
            const int32_t x = x0 - 1 + i;
            columns[i] = static_cast<uint8_t>((above[x] != 0) | (row[x] != 0) << 1 | (below[x] != 0) << 2);
        }
        uint16_t windows[kPiece];
        for (int32_t i = 0; i < n; ++i)
            windows[i] = static_cast<uint16_t>(columns[i] << 6 | columns[i + 1] << 3 | columns[i + 2]);
        uint8_t marks[kPiece];
        for (int32_t i = 0; i < n; ++i) marks[i] = kWindowMarkTable[windows[i]];
        for (int32_t i = 0; i < n; ++i) {
            const auto mark = static_cast<uint8_t>(marks[i] & (row[x0 + i] == 1));
            row[x0 + i] = static_cast<uint8_t>(row[x0 + i] | mark << 1);
            marked.columns[marked.count] = static_cast<int16_t>(x0 + i);
            marked.count += mark;
        }
    }
}

// Row-wise deletion in one row, from the left, of the pixels marked there.
// Those that stay marked are noted, by column, for the column-wise pass.
void deleteRowWise(uint8_t* row, int32_t width, int32_t y, const RowMarks& marked,
                   std::array<std::array<uint64_t, kRowWords>, kMaxThinningColumns>& survivors) {
    for (int32_t i = 0; i < marked.count; ++i) {
        const int32_t x = marked.columns[i];
        const bool deleted = deletableRowWise(neighbourCode(row + x, width));
        row[x] = deleted ? 0 : kMarked;
        survivors[x][y >> 6] |= static_cast<uint64_t>(!deleted) << (y & 63);
    }
}

}  // namespace

void thinRidges(uint8_t* image, int32_t width, int32_t height) {
    if (width < 3 || height < 3 || height > kMaxThinningRows || width > kMaxThinningColumns) return;

    // Only marked pixels change in a cycle, and whether a pixel is marked
    // depends on nothing but its 3 x 3 neighbourhood (a mark, like a 1, is
    // set). So after the first cycle only pixels next to one marked in the
    // previous cycle need examining: everywhere else the outcome would be the
    // same as before, nothing marked. Each row keeps the stretch of columns
    // that can hold such pixels.
    std::array<Span, kMaxThinningRows> examine;
    examine.fill({1, width - 2});
    std::array<int32_t, kMaxThinningRows> markedRows;
    std::array<Span, kMaxThinningRows> markedSpans;
    // Marks left after the row-wise pass, as bits by row for each column.
    std::array<std::array<uint64_t, kRowWords>, kMaxThinningColumns> survivors{};
    std::array<RowMarks, 2> rowMarks;

    for (;;) {
        // Marking and row-wise deletion. Marking a row reads the row above as
        // it was before any deletion, and the row-wise pass in a row reads the
        // row below only for which pixels are set, which marking leaves as
        // they are; so the row-wise pass can follow the marking one row
        // behind.
        int32_t markedRowCount = 0;
        Span survivorColumns{width, -1};
        for (int32_t y = 1; y <= height - 1; ++y) {
            RowMarks& marks = rowMarks[y & 1];
            marks.count = 0;
            if (y <= height - 2 && examine[y].from <= examine[y].to)
                markRow(at(image, width, 0, y), width, examine[y], marks);
            const RowMarks& previous = rowMarks[(y - 1) & 1];
            if (y >= 2 && previous.count > 0) {
                deleteRowWise(at(image, width, 0, y - 1), width, y - 1, previous, survivors);
                const Span span{previous.columns[0], previous.columns[previous.count - 1]};
                markedRows[markedRowCount] = y - 1;
                markedSpans[markedRowCount] = span;
                ++markedRowCount;
                if (span.from < survivorColumns.from) survivorColumns.from = span.from;
                if (span.to > survivorColumns.to) survivorColumns.to = span.to;
            }
        }
        if (markedRowCount == 0) return;

        // Column-wise deletion, in column order; a mark that survives it
        // becomes 1 again at once (a neighbour code sees 1 and 3 alike).
        const int32_t firstWord = markedRows[0] >> 6;
        const int32_t lastWord = markedRows[markedRowCount - 1] >> 6;
        for (int32_t x = survivorColumns.from; x <= survivorColumns.to; ++x) {
            for (int32_t w = firstWord; w <= lastWord; ++w) {
                uint64_t rows = survivors[x][w];
                survivors[x][w] = 0;
                while (rows != 0) {
                    const int32_t y = w * 64 + std::countr_zero(rows);
                    rows &= rows - 1;
                    uint8_t* pixel = at(image, width, x, y);
                    *pixel = deletableColumnWise(neighbourCode(pixel, width)) ? 0 : 1;
                }
            }
        }

        for (int32_t y = 1; y <= height - 2; ++y) examine[y] = {width, -1};
        for (int32_t i = 0; i < markedRowCount; ++i) {
            const int32_t from = markedSpans[i].from - 1 > 1 ? markedSpans[i].from - 1 : 1;
            const int32_t to = markedSpans[i].to + 1 < width - 2 ? markedSpans[i].to + 1 : width - 2;
            for (int32_t y = markedRows[i] - 1; y <= markedRows[i] + 1; ++y) {
                if (y < 1 || y > height - 2) continue;
                if (from < examine[y].from) examine[y].from = from;
                if (to > examine[y].to) examine[y].to = to;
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
        uint8_t candidate[kMaxThinningColumns];
        uint8_t any = 0;
        for (int32_t x = 1; x <= width - 2; ++x) {
            // A byte sum may wrap for pixels other than 0, 1 and 3; that only
            // adds candidates, which the check below turns away.
            const auto sum = static_cast<uint8_t>(above[x - 1] + above[x] + above[x + 1] + row[x - 1] + row[x + 1] +
                                                  below[x - 1] + below[x] + below[x + 1]);
            candidate[x] = static_cast<uint8_t>((row[x] == 1) & (sum <= 1));
            any |= candidate[x];
        }
        if (any == 0) continue;

        for (int32_t x = 1; x <= width - 2; ++x) {
            if (candidate[x] == 0) continue;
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

    for (int32_t i = 0; i < width * height; ++i) image[i] = image[i] == kMarked ? 0 : image[i];

    thinRidges(image, width, height);
}

}  // namespace kv
