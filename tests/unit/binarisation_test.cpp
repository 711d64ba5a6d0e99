#include "algorithm/image/binarisation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <vector>

namespace {

constexpr int32_t kWidth = 32;
constexpr int32_t kHeight = 32;
constexpr int32_t kGridWidth = kWidth / 4;
constexpr int32_t kGridHeight = kHeight / 4;

struct Grids {
    std::vector<uint8_t> sectors = std::vector<uint8_t>(kGridWidth * kGridHeight, 0);
    std::vector<uint8_t> periods = std::vector<uint8_t>(kGridWidth * kGridHeight, 0);
};

Grids uniformGrids(uint8_t sector, uint8_t period) {
    Grids g;
    std::fill(g.sectors.begin(), g.sectors.end(), sector);
    std::fill(g.periods.begin(), g.periods.end(), period);
    return g;
}

uint8_t& at(std::vector<uint8_t>& image, int32_t x, int32_t y) { return image[y * kWidth + x]; }

// The pixels across the ridge, (row, column) offsets, by sector: far pair,
// then near pair.
struct Pairs {
    int far[2][2];
    int near[2][2];
};
const Pairs kPairs[8] = {
    {{{-2, 0}, {2, 0}}, {{-1, 0}, {1, 0}}},     {{{-2, -1}, {2, 1}}, {{-1, -1}, {1, 1}}},
    {{{-2, -2}, {2, 2}}, {{-1, -1}, {1, 1}}},   {{{-1, -2}, {1, 2}}, {{-1, -1}, {1, 1}}},
    {{{0, -2}, {0, 2}}, {{0, -1}, {0, 1}}},     {{{1, -2}, {-1, 2}}, {{1, -1}, {-1, 1}}},
    {{{2, -2}, {-2, 2}}, {{1, -1}, {-1, 1}}},   {{{2, -1}, {-2, 1}}, {{1, -1}, {-1, 1}}}};

TEST(Binarisation, ComparesWithTheFarPairFromPeriodFourAndTheNearPairBelow) {
    // Around the test pixel, the near pair is bright and the far pair dark:
    // compared with the near pair it is valley, with the far pair ridge.
    const int32_t cx = 16, cy = 16;
    for (uint8_t sector = 1; sector <= 8; ++sector) {
        for (const uint8_t period : {1, 3, 4, 6}) {
            std::vector<uint8_t> image(kWidth * kHeight, 100);
            const Pairs& pairs = kPairs[sector - 1];
            for (const auto& o : pairs.near) at(image, cx + o[1], cy + o[0]) = 250;
            for (const auto& o : pairs.far) at(image, cx + o[1], cy + o[0]) = 0;
            const Grids g = uniformGrids(sector, period);
            kv::binariseRidges(image.data(), g.sectors.data(), g.periods.data(), kWidth, kHeight);
            EXPECT_EQ(at(image, cx, cy), period >= 4 ? 1 : 0) << "sector " << int{sector} << " period " << int{period};
        }
    }
}

TEST(Binarisation, NearPairsOfTheDiagonalSectorsCoincide) {
    // Bright pixels on the falling diagonal make sectors 2, 3 and 4 see valley
    // where they look one pixel away, and sectors 6, 7 and 8 not.
    for (uint8_t sector = 1; sector <= 8; ++sector) {
        std::vector<uint8_t> image(kWidth * kHeight, 100);
        at(image, 15, 15) = 200;
        at(image, 17, 17) = 200;
        const Grids g = uniformGrids(sector, 2);
        kv::binariseRidges(image.data(), g.sectors.data(), g.periods.data(), kWidth, kHeight);
        const bool fallingDiagonal = sector >= 2 && sector <= 4;
        EXPECT_EQ(at(image, 16, 16), fallingDiagonal ? 0 : 1) << int{sector};
    }
}

TEST(Binarisation, ZeroIsNeverRidgeAndTiesAreRidge) {
    std::vector<uint8_t> black(kWidth * kHeight, 0);
    const Grids g = uniformGrids(1, 4);
    kv::binariseRidges(black.data(), g.sectors.data(), g.periods.data(), kWidth, kHeight);
    for (uint8_t p : black) ASSERT_EQ(p, 0);

    // A uniform grey image: 2p equals the sum everywhere, so every pixel but
    // the outermost row and column is ridge.
    std::vector<uint8_t> grey(kWidth * kHeight, 1);
    kv::binariseRidges(grey.data(), g.sectors.data(), g.periods.data(), kWidth, kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool outermost = x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1;
            ASSERT_EQ(at(grey, x, y), outermost ? 0 : 1) << x << "," << y;
        }
}

TEST(Binarisation, BackgroundBlocksAreNeverRidge) {
    std::vector<uint8_t> image(kWidth * kHeight, 200);
    Grids g = uniformGrids(5, 4);
    g.sectors[3 * kGridWidth + 3] = 0;  // pixels 12..15, 12..15
    kv::binariseRidges(image.data(), g.sectors.data(), g.periods.data(), kWidth, kHeight);
    EXPECT_EQ(at(image, 12, 12), 0);
    EXPECT_EQ(at(image, 15, 15), 0);
    EXPECT_EQ(at(image, 16, 15), 1);
}

TEST(Binarisation, FramePixelsCompareWithTheNeighboursInsideTheImage) {
    // Sector 1, far pair (-2, 0) and (2, 0): in row 1 only the pixel two rows
    // below lies inside. The outermost blocks are background, so the frame
    // must take its sector from the blocks next inwards.
    Grids g;
    for (int32_t by = 1; by < kGridHeight - 1; ++by)
        for (int32_t bx = 1; bx < kGridWidth - 1; ++bx) {
            g.sectors[by * kGridWidth + bx] = 1;
            g.periods[by * kGridWidth + bx] = 5;
        }
    std::vector<uint8_t> image(kWidth * kHeight, 100);
    at(image, 10, 3) = 101;
    at(image, 11, 3) = 99;
    at(image, 10, 0) = 255;  // the outermost row never counts as ridge
    kv::binariseRidges(image.data(), g.sectors.data(), g.periods.data(), kWidth, kHeight);
    EXPECT_EQ(at(image, 10, 1), 0);  // 1 x 100 < 101
    EXPECT_EQ(at(image, 11, 1), 1);  // 1 x 100 >= 99
    EXPECT_EQ(at(image, 12, 1), 1);
    EXPECT_EQ(at(image, 10, 0), 0);
    EXPECT_EQ(at(image, 0, 10), 0);
    // The corners take their sector from the outermost block row: background.
    EXPECT_EQ(at(image, 1, 1), 0);
    EXPECT_EQ(at(image, kWidth - 2, kHeight - 2), 0);
}

TEST(Binarisation, ComparesEntryValuesNotResults) {
    // Rows of 100, 50, 60, 50, ...: a 60 row lies between two brighter rows
    // and is valley. Compared with the 1 already written two rows above it,
    // it would turn into ridge.
    std::vector<uint8_t> image(kWidth * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) at(image, x, y) = y % 4 == 0 ? 100 : (y % 4 == 2 ? 60 : 50);
    const Grids g = uniformGrids(1, 5);
    kv::binariseRidges(image.data(), g.sectors.data(), g.periods.data(), kWidth, kHeight);
    for (int32_t y = 4; y < kHeight - 4; ++y) EXPECT_EQ(at(image, 10, y), y % 4 == 2 ? 0 : 1) << y;
}

// Cleaning: a 3 x 3 pattern around the centre of a 5 x 5 image.
uint8_t cleanCentre(const char* pattern) {
    std::vector<uint8_t> image(25, 0);
    for (int i = 0; i < 9; ++i) image[(1 + i / 3) * 5 + 1 + i % 3] = pattern[i] == '#' ? 1 : 0;
    kv::cleanRidges(image.data(), 5, 5);
    return image[2 * 5 + 2];
}

TEST(RidgeCleaning, SetPixelsStayOnlyWithNeighboursBeyondOneOuterLine) {
    const struct { const char* pattern; uint8_t centre; const char* what; } cases[] = {
        {".........", 0, "empty"},
        {"....#....", 0, "single pixel"},
        {"....##...", 0, "end of a line"},
        {"###.#....", 0, "bump below a line"},
        {"....#.###", 0, "bump above a line"},
        {"#..##.#..", 0, "left column"},
        {"..#.##..#", 0, "right column"},
        {"...###...", 1, "left and right"},
        {".#..#..#.", 1, "above and below"},
        {"#...#...#", 1, "diagonal"},
        {".#..##...", 1, "corner"},
        {"#...#..#.", 1, "bend"},
        {"#########", 1, "full"},
        {"....#...#", 0, "diagonal end"},
        {"#.#.#....", 0, "two above"},
        {"#.#.#.#.#", 1, "cross"},
        {"....#..##", 0, "two below"},
        {"##..#....", 0, "corner of the row above"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanCentre(c.pattern), c.centre) << c.what;
}

TEST(RidgeCleaning, HolesWithThreeOrFourDirectNeighboursAreFilled) {
    const struct { const char* pattern; uint8_t centre; } cases[] = {
        {".#.#.#.#.", 1}, {".#.#.#...", 1}, {".#.#...#.", 1}, {"...#.#.#.", 1},
        {".#.#.....", 0}, {".#.....#.", 0}, {"#.#...#.#", 0}, {"##.#....#", 0}, {".........", 0}};
    for (const auto& c : cases) EXPECT_EQ(cleanCentre(c.pattern), c.centre) << c.pattern;
}

TEST(RidgeCleaning, WorksFromEntryValuesAndLeavesTheBorder) {
    // A vertical line of three: both ends go, the middle (one neighbour above,
    // one below on entry) stays.
    std::vector<uint8_t> image(7 * 7, 0);
    image[1 * 7 + 3] = image[2 * 7 + 3] = image[3 * 7 + 3] = 1;
    image[0 * 7 + 0] = 1;  // border pixels are not computed
    image[6 * 7 + 4] = 1;
    image[3 * 7 + 6] = 1;
    kv::cleanRidges(image.data(), 7, 7);
    std::vector<uint8_t> expected(7 * 7, 0);
    expected[2 * 7 + 3] = 1;
    expected[0 * 7 + 0] = expected[6 * 7 + 4] = expected[3 * 7 + 6] = 1;
    EXPECT_EQ(image, expected);
}

TEST(RidgeCleaning, KeepsThickRidgesAndTheirEdges) {
    std::vector<uint8_t> image(kWidth * kHeight, 0);
    for (int32_t y = 8; y < 14; ++y)
        for (int32_t x = 4; x < 28; ++x) at(image, x, y) = 1;
    at(image, 10, 10) = 0;  // a pinhole
    std::vector<uint8_t> expected = image;
    at(expected, 10, 10) = 1;
    kv::cleanRidges(image.data(), kWidth, kHeight);
    EXPECT_EQ(image, expected);
}

}  // namespace
