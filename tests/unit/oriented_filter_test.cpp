#include "algorithm/image/oriented_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int32_t kWidth = 144;
constexpr int32_t kHeight = 180;
constexpr int32_t kGridWidth = kWidth / 4;
constexpr int32_t kGridHeight = kHeight / 4;

int32_t kernelSum(int sector) {
    int32_t sum = 0;
    for (const auto& row : kv::kOrientedKernels[sector - 1])
        for (int16_t w : row) sum += w;
    return sum;
}

// The grid of the pipeline: one sector everywhere except the outermost block
// rows and columns, which are background.
std::vector<uint8_t> framedGrid(uint8_t sector) {
    std::vector<uint8_t> grid(kGridWidth * kGridHeight, 0);
    for (int32_t by = 1; by < kGridHeight - 1; ++by)
        for (int32_t bx = 1; bx < kGridWidth - 1; ++bx) grid[by * kGridWidth + bx] = sector;
    return grid;
}

// A plain transcription of the filter: every output from a full copy of the
// input, every block choice and bound tested pixel by pixel.
std::vector<uint8_t> referenceFilter(const std::vector<uint8_t>& in, const std::vector<uint8_t>& grid, int32_t w,
                                     int32_t h) {
    const int32_t gw = w / 4;
    const int32_t gh = h / 4;
    std::vector<uint8_t> out = in;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const bool xInside = x >= 4 && x <= w - 5;
            const bool interior = xInside && y >= 4 && y <= h - 5;
            int32_t bx, by;
            if (interior) {
                bx = x >> 2;
                by = y >> 2;
            } else if (xInside) {
                bx = x >> 2;
                by = y < 4 ? 1 : gh - 2;
            } else {
                // Rows below the last whole block row use the last block row.
                bx = x < 4 ? 1 : gw - 2;
                by = std::min(y >> 2, gh - 1);
            }
            const uint8_t sector = grid[by * gw + bx];
            if (sector == 0) continue;
            const auto& k = kv::kOrientedKernels[sector - 1];
            int32_t s = 0, weights = 0;
            for (int i = 0; i < 5; ++i) {
                for (int j = 0; j < 5; ++j) {
                    const int32_t xx = x - 2 + j, yy = y - 2 + i;
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                    s += k[i][j] * in[yy * w + xx];
                    weights += k[i][j];
                }
            }
            int32_t v;
            if (interior) {
                v = s <= 0 ? 0 : s >> 8;
            } else {
                if (weights < 1) continue;
                v = s <= 0 ? 0 : s / weights;
            }
            out[y * w + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    return out;
}

TEST(OrientedFilter, KernelsAreThoseOfTheTable) {
    for (int sector = 1; sector <= 15; ++sector) {
        EXPECT_GE(kernelSum(sector), 253) << sector;
        EXPECT_LE(kernelSum(sector), 260) << sector;
        // Every kernel is symmetric about its centre.
        const auto& k = kv::kOrientedKernels[sector - 1];
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) EXPECT_EQ(k[i][j], k[4 - i][4 - j]) << sector << " " << i << "," << j;
    }
    EXPECT_EQ(kernelSum(6), 260);
    EXPECT_EQ(kernelSum(7), 253);
    // Sector 1 smooths along the rows, sector 8 along the columns.
    EXPECT_EQ(kv::kOrientedKernels[0][2][0], 16);
    EXPECT_EQ(kv::kOrientedKernels[0][0][2], -13);
    EXPECT_EQ(kv::kOrientedKernels[7][0][2], 16);
    EXPECT_EQ(kv::kOrientedKernels[7][2][0], -13);
    EXPECT_EQ(kv::kOrientedKernels[12][1][0], 10);
    EXPECT_EQ(kv::kOrientedKernels[14][0][4], -3);
}

TEST(OrientedFilter, UniformImageScalesTheInteriorByTheKernelSumAndKeepsTheFrame) {
    for (uint8_t sector = 1; sector <= 15; ++sector) {
        for (int value : {0, 1, 100, 200, 255}) {
            std::vector<uint8_t> image(kWidth * kHeight, static_cast<uint8_t>(value));
            const std::vector<uint8_t> grid = framedGrid(sector);
            kv::filterOriented(image.data(), grid.data(), kWidth, kHeight);
            const int32_t scaled = value * kernelSum(sector) >> 8;
            const auto interior = static_cast<uint8_t>(scaled > 255 ? 255 : scaled);
            for (int32_t y = 0; y < kHeight; ++y) {
                for (int32_t x = 0; x < kWidth; ++x) {
                    const bool isInterior = x >= 4 && x < kWidth - 4 && y >= 4 && y < kHeight - 4;
                    ASSERT_EQ(image[y * kWidth + x], isInterior ? interior : value)
                        << "sector " << int{sector} << " value " << value << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(OrientedFilter, MatchesAPlainTranscriptionOnRandomImages) {
    std::mt19937 random(12345);
    for (int round = 0; round < 6; ++round) {
        std::vector<uint8_t> image(kWidth * kHeight);
        for (auto& p : image) p = static_cast<uint8_t>(random() & 255);
        std::vector<uint8_t> grid(kGridWidth * kGridHeight);
        // Mostly sectors and some background, the outermost blocks included,
        // so that every frame rule meets both.
        for (auto& g : grid) g = static_cast<uint8_t>(random() % 5 == 0 ? 0 : 1 + random() % 15);
        const std::vector<uint8_t> expected = referenceFilter(image, grid, kWidth, kHeight);
        kv::filterOriented(image.data(), grid.data(), kWidth, kHeight);
        ASSERT_EQ(image, expected) << "round " << round;
    }
    // Widths and heights that are no multiple of four or eight, down to the
    // smallest and up to the widest image the filter works on.
    const struct {
        int32_t width;
        int32_t height;
    } sizes[] = {{8, 8}, {21, 14}, {37, 23}, {64, 9}, {130, 50}, {255, 17}, {256, 40}};
    for (const auto& size : sizes) {
        std::vector<uint8_t> image(static_cast<size_t>(size.width) * size.height);
        for (auto& p : image) p = static_cast<uint8_t>(random() & 255);
        std::vector<uint8_t> grid(static_cast<size_t>(size.width / 4) * (size.height / 4));
        for (auto& g : grid) g = static_cast<uint8_t>(random() % 5 == 0 ? 0 : 1 + random() % 15);
        const std::vector<uint8_t> expected = referenceFilter(image, grid, size.width, size.height);
        kv::filterOriented(image.data(), grid.data(), size.width, size.height);
        ASSERT_EQ(image, expected) << size.width << " x " << size.height;
    }
}

TEST(OrientedFilter, BackgroundBlocksAndTheCornersKeepTheirValues) {
    std::mt19937 random(7);
    std::vector<uint8_t> image(kWidth * kHeight);
    for (auto& p : image) p = static_cast<uint8_t>(random() & 255);
    const std::vector<uint8_t> original = image;
    std::vector<uint8_t> grid = framedGrid(4);
    grid[10 * kGridWidth + 10] = 0;  // block (10, 10): pixels 40..43, 40..43
    kv::filterOriented(image.data(), grid.data(), kWidth, kHeight);
    for (int32_t y = 40; y < 44; ++y)
        for (int32_t x = 40; x < 44; ++x) EXPECT_EQ(image[y * kWidth + x], original[y * kWidth + x]);
    // The corner areas take their direction from the outermost block row.
    for (int32_t y : {0, 3, kHeight - 4, kHeight - 1})
        for (int32_t x : {0, 3, kWidth - 4, kWidth - 1}) EXPECT_EQ(image[y * kWidth + x], original[y * kWidth + x]);
    // The top rows borrow block row 1, so they are filtered although their own
    // blocks are background.
    int32_t changed = 0;
    for (int32_t x = 4; x < kWidth - 4; ++x) changed += image[x] != original[x];
    EXPECT_GT(changed, 0);
}

TEST(OrientedFilter, InteriorResultsAreClampedTo0And255) {
    // Sector 1: the rows two above and below weigh negatively.
    std::vector<uint8_t> image(kWidth * kHeight, 0);
    for (int32_t x = 0; x < kWidth; ++x) {
        image[48 * kWidth + x] = 255;
        image[52 * kWidth + x] = 255;
    }
    const std::vector<uint8_t> grid = framedGrid(1);
    kv::filterOriented(image.data(), grid.data(), kWidth, kHeight);
    EXPECT_EQ(image[50 * kWidth + 60], 0);   // only negative weights see light
    EXPECT_EQ(image[48 * kWidth + 60], 231);  // its own row only: 255 x 232 >> 8

    std::vector<uint8_t> white(kWidth * kHeight, 255);
    const std::vector<uint8_t> grid6 = framedGrid(6);  // sum 260
    kv::filterOriented(white.data(), grid6.data(), kWidth, kHeight);
    EXPECT_EQ(white[50 * kWidth + 60], 255);
}

TEST(OrientedFilter, ImagesWiderThanTheRowCopiesAreLeftAlone) {
    std::vector<uint8_t> image(300 * 16, 100);
    image[5 * 300 + 5] = 0;
    const std::vector<uint8_t> original = image;
    std::vector<uint8_t> grid(75 * 4, 1);
    kv::filterOriented(image.data(), grid.data(), 300, 16);
    EXPECT_EQ(image, original);
}

}  // namespace
