#include "algorithm/image/oriented_filter.h"

#include "algorithm/image/entry_rows.h"

namespace kv {

const int16_t kOrientedKernels[15][5][5] = {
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

// The four-pixel frame: only the kernel positions inside the image count,
// and the result is normalised by their weights.
uint8_t filterFramePixel(const EntryRowRing& rows, const int16_t (&kernel)[5][5], int32_t x, int32_t y, int32_t width,
                         int32_t height) {
    int32_t sum = 0;
    int32_t weights = 0;
    for (int32_t i = 0; i < 5; ++i) {
        const int32_t yy = y - 2 + i;
        if (yy < 0 || yy >= height) continue;
        const uint8_t* row = rows.row(yy);
        for (int32_t j = 0; j < 5; ++j) {
            const int32_t xx = x - 2 + j;
            if (xx < 0 || xx >= width) continue;
            sum += kernel[i][j] * row[xx];
            weights += kernel[i][j];
        }
    }
    if (weights < 1) return rows.row(y)[x];
    if (sum <= 0) return 0;
    const int32_t value = sum / weights;
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

inline uint8_t interiorResult(int32_t sum) {
    if (sum <= 0) return 0;
    const int32_t value = sum >> 8;
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

// A run of pixels of one block row segment that share a kernel, all at least
// two pixels from every border.
void filterInteriorRun(const uint8_t* const (&window)[5], const int16_t (&kernel)[5][5], int32_t x0, int32_t count,
                       uint8_t* out) {
    if (count == 4) {
        // The common case, a whole block: four sums side by side.
        int32_t sums[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < 5; ++i) {
            const uint8_t* row = window[i] + x0 - 2;
            for (int32_t j = 0; j < 5; ++j) {
                const int32_t w = kernel[i][j];
                for (int32_t t = 0; t < 4; ++t) sums[t] += w * row[j + t];
            }
        }
        for (int32_t t = 0; t < 4; ++t) out[x0 + t] = interiorResult(sums[t]);
        return;
    }
    for (int32_t t = 0; t < count; ++t) {
        int32_t sum = 0;
        for (int32_t i = 0; i < 5; ++i) {
            const uint8_t* row = window[i] + x0 + t - 2;
            for (int32_t j = 0; j < 5; ++j) sum += kernel[i][j] * row[j];
        }
        out[x0 + t] = interiorResult(sum);
    }
}

// Sectors 1..15 choose a kernel; 0 (background), and any value the
// orientation stage never writes, leave the pixel as it is.
inline bool isFilterSector(uint8_t sector) { return static_cast<uint32_t>(sector) - 1u < 15u; }

}  // namespace

void filterOriented(uint8_t* image, const uint8_t* sectors, int32_t width, int32_t height) {
    if (!fitsInPlaceStages(width, height)) return;
    const int32_t gw = width / 4;
    EntryRowRing rows(image, width, height);

    for (int32_t y = 0; y < height; ++y) {
        rows.advanceTo(y);
        uint8_t* out = image + static_cast<std::size_t>(y) * width;
        const bool interiorRow = y >= 4 && y <= height - 5;

        for (int32_t x = 0; x < width; ++x) {
            if (interiorRow && x == 4) {
                // Pixels 4 .. width - 5 of an interior row: their own block,
                // block by block.
                const uint8_t* const window[5] = {rows.row(y - 2), rows.row(y - 1), rows.row(y), rows.row(y + 1),
                                                  rows.row(y + 2)};
                const uint8_t* blockRow = sectors + (y >> 2) * gw;
                const int32_t end = width - 4;  // one past the last interior column
                while (x < end) {
                    const int32_t blockEnd = (x | 3) + 1;
                    const int32_t count = (blockEnd < end ? blockEnd : end) - x;
                    const uint8_t sector = blockRow[x >> 2];
                    if (isFilterSector(sector))
                        filterInteriorRun(window, kOrientedKernels[sector - 1], x, count, out);
                    x += count;
                }
            }
            const uint8_t sector = sectors[frameBlockIndex(x, y, width, height)];
            if (isFilterSector(sector))
                out[x] = filterFramePixel(rows, kOrientedKernels[sector - 1], x, y, width, height);
        }
    }
}

}  // namespace kv
