// Shared by the stages that rewrite the analysis image in place while every
// output is computed from the values the image had on entry: a ring of copies
// of the last rows read, and the choice of block for the pixels of the
// four-pixel frame along the image border.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kv {

// The widest image the in-place stages accept (the captured width; the
// analysis image is 144 wide). Wider images are left unchanged.
inline constexpr int32_t kMaxInPlaceWidth = 256;

// Copies of the entry values of rows y - 4 .. y + 4 around the row being
// written. Rows are copied once, just before they are first needed, into the
// slot of the row that has just left the window.
class EntryRowRing {
public:
    static constexpr int32_t kReach = 4;
    static constexpr int32_t kRows = 2 * kReach + 1;

    EntryRowRing(const uint8_t* image, int32_t width, int32_t height)
        : image_(image), width_(width), height_(height) {}

    // Makes rows y - 4 .. y + 4 available (those inside the image); call for
    // y = 0, 1, 2, ... in turn, before row y is overwritten.
    void advanceTo(int32_t y) {
        const int32_t last = y + kReach < height_ ? y + kReach : height_ - 1;
        for (; nextRow_ <= last; ++nextRow_)
            std::memcpy(slot(nextRow_), image_ + static_cast<std::size_t>(nextRow_) * width_, static_cast<std::size_t>(width_));
    }

    // Entry values of row y (which must lie in the window of the last advance
    // and inside the image). A pointer up to 4 bytes before a row, or up to
    // kMaxInPlaceWidth + 4 bytes after its start, still points into the ring.
    const uint8_t* row(int32_t y) const { return rows_.data() + kMargin + (y % kRows) * kMaxInPlaceWidth; }

private:
    static constexpr int32_t kMargin = 4;

    uint8_t* slot(int32_t y) { return rows_.data() + kMargin + (y % kRows) * kMaxInPlaceWidth; }

    const uint8_t* image_;
    int32_t width_;
    int32_t height_;
    int32_t nextRow_ = 0;
    // Zeroed at first: the margins, and the bytes of a slot beyond the
    // row's width, read as 0.
    std::array<uint8_t, kRows * kMaxInPlaceWidth + 2 * kMargin> rows_{};
};

// Pointers to the entry values of rows y - 3 .. y + 3 (row[0] .. row[6]),
// null for rows outside the image.
struct EntryRowWindow {
    std::array<const uint8_t*, 7> row;

    EntryRowWindow(const EntryRowRing& rows, int32_t y, int32_t height) {
        for (int32_t k = 0; k < 7; ++k) {
            const int32_t yy = y - 3 + k;
            row[k] = yy >= 0 && yy < height ? rows.row(yy) : nullptr;
        }
    }
};

// The block (as an index into the width / 4 x height / 4 grid) whose
// direction a pixel of the four-pixel frame uses. The outermost block rows
// and columns are background after segmentation, so the frame borrows from
// the next block inwards: the top four rows from block row 1, the bottom four
// from block row gh - 2 (both by the pixel's own block column), the four
// leftmost columns from block column 1 and the four rightmost from block
// column gw - 2 (both by the pixel's own block row). Needs gw, gh >= 2.
inline int32_t frameBlockIndex(int32_t x, int32_t y, int32_t width, int32_t height) {
    const int32_t gw = width / 4;
    const int32_t gh = height / 4;
    if (x >= 4 && x <= width - 5) return (y < 4 ? 1 : gh - 2) * gw + (x >> 2);
    // A height that is no multiple of 4 leaves its last rows below the grid:
    // they use the last block row.
    const int32_t by = (y >> 2) < gh ? (y >> 2) : gh - 1;
    return by * gw + (x < 4 ? 1 : gw - 2);
}

// Runs a directional filter over the image in place, row by row from the
// entry values: rowFilter.filterRow(window, blockRow, edgeRow, out) writes
// every pixel of the row but the four leftmost and rightmost ones (the top
// and bottom four rows take their kernels from block row 1 and gh - 2), then
// framePixel(window, grid value, x, edgeRow, pixel) rewrites each of those
// frame pixels with the grid value of its frameBlockIndex block.
template <typename RowFilter, typename FramePixel>
void filterRowsInPlace(uint8_t* image, const uint8_t* grid, int32_t width, int32_t height, RowFilter& rowFilter,
                       FramePixel&& framePixel) {
    EntryRowRing rows(image, width, height);
    const int32_t gh = height / 4;
    for (int32_t y = 0; y < height; ++y) {
        rows.advanceTo(y);
        uint8_t* out = image + static_cast<std::size_t>(y) * width;
        const EntryRowWindow window(rows, y, height);
        const bool edgeRow = y < 4 || y > height - 5;
        rowFilter.filterRow(window, y < 4 ? 1 : (y > height - 5 ? gh - 2 : y >> 2), edgeRow, out);
        for (int32_t x = 0; x < width; ++x) {
            if (x == 4) x = width - 4;
            framePixel(window, grid[frameBlockIndex(x, y, width, height)], x, edgeRow, out[x]);
        }
    }
}

// Whether the in-place stages can work on an image of this size: the frame
// needs two block rows and columns, the ring a row no wider than its slots.
inline bool fitsInPlaceStages(int32_t width, int32_t height) {
    return width >= 8 && height >= 8 && width <= kMaxInPlaceWidth;
}

}  // namespace kv
