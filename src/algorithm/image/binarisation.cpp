#include "algorithm/image/binarisation.h"

#include "algorithm/image/entry_rows.h"

#include <array>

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

}  // namespace

void binariseRidges(uint8_t* image, const uint8_t* blockMap, const uint8_t* periods, int32_t width,
                    int32_t height) {
    if (!fitsInPlaceStages(width, height)) return;
    const int32_t gw = width / 4;
    EntryRowRing rows(image, width, height);

    for (int32_t y = 0; y < height; ++y) {
        rows.advanceTo(y);
        uint8_t* out = image + static_cast<std::size_t>(y) * width;
        const bool interiorRow = y >= 4 && y <= height - 5;

        for (int32_t x = 0; x < width; ++x) {
            if (interiorRow && x >= 4 && x <= width - 5) {
                const int32_t block = (y >> 2) * gw + (x >> 2);
                const uint8_t sector = blockMap[block];
                if (!isRidgeSector(sector)) {
                    out[x] = 0;
                    continue;
                }
                const CrossRidgePair& pair = pairFor(sector, periods[block]);
                const int32_t p = rows.row(y)[x];
                const int32_t n1 = rows.row(y + pair.dy1)[x + pair.dx1];
                const int32_t n2 = rows.row(y + pair.dy2)[x + pair.dx2];
                out[x] = static_cast<uint8_t>(2 * p >= n1 + n2 && p > 0);
                continue;
            }
            const int32_t block = frameBlockIndex(x, y, width, height);
            const uint8_t sector = blockMap[block];
            out[x] = isRidgeSector(sector)
                         ? binariseFramePixel(rows, pairFor(sector, periods[block]), x, y, width, height)
                         : 0;
        }
    }
}

void cleanRidges(uint8_t* image, int32_t width, int32_t height) {
    if (width < 3 || height < 3 || width > kMaxInPlaceWidth) return;
    EntryRowRing rows(image, width, height);
    rows.advanceTo(0);

    for (int32_t y = 1; y <= height - 2; ++y) {
        rows.advanceTo(y);
        const uint8_t* above = rows.row(y - 1);
        const uint8_t* row = rows.row(y);
        const uint8_t* below = rows.row(y + 1);
        uint8_t* out = image + static_cast<std::size_t>(y) * width;
        for (int32_t x = 1; x <= width - 2; ++x) {
            const int32_t direct = (below[x] != 0) << 3 | (row[x - 1] != 0) << 2 | (above[x] != 0) << 1 |
                                   (row[x + 1] != 0);
            if (row[x] != 0) {
                const int32_t diagonal = (below[x + 1] != 0) << 3 | (below[x - 1] != 0) << 2 |
                                         (above[x - 1] != 0) << 1 | (above[x + 1] != 0);
                out[x] = kSetPixelTable[diagonal << 4 | direct];
            } else {
                out[x] = kClearPixelTable[direct];
            }
        }
    }
}

}  // namespace kv
