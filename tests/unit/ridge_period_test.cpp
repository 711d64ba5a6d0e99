#include "algorithm/image/ridge_period.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kWidth = 144;
constexpr int32_t kHeight = 180;
constexpr int32_t kGridWidth = kWidth / 4;
constexpr int32_t kGridHeight = kHeight / 4;

// Bright ridges with the given spacing in pixels, running along the rows
// (varying with y) or along the columns (varying with x).
std::vector<uint8_t> ridges(int32_t spacing, bool alongRows) {
    std::vector<uint8_t> image(kWidth * kHeight);
    const double pi = 3.14159265358979323846;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const int32_t t = alongRows ? y : x;
            image[y * kWidth + x] = static_cast<uint8_t>(std::lround(128 + 100 * std::cos(2 * pi * t / spacing)));
        }
    }
    return image;
}

std::vector<uint8_t> measure(const std::vector<uint8_t>& image, const std::vector<uint8_t>& blockMap) {
    std::vector<uint8_t> periods(kGridWidth * kGridHeight, 99);
    kv::measureRidgePeriod(image.data(), kWidth, kHeight, blockMap.data(), periods.data());
    return periods;
}

// Groups cover block columns 1..34 and rows 1..42; every other foreground
// block is never measured and gets 4.
bool isMeasured(int32_t bx, int32_t by) { return bx >= 1 && bx <= 34 && by >= 1 && by <= 42; }

TEST(RidgePeriod, RegularRidgesGiveFiveSixthsOfTheirSpacing) {
    const struct { int32_t spacing, period; } cases[] = {{3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 5}, {8, 6}};
    for (const bool alongRows : {true, false}) {
        // Sector 1 for ridges along the rows, 5 for ridges along the columns.
        const std::vector<uint8_t> blockMap(kGridWidth * kGridHeight, alongRows ? 1 : 5);
        for (const auto& c : cases) {
            const std::vector<uint8_t> periods = measure(ridges(c.spacing, alongRows), blockMap);
            for (int32_t by = 0; by < kGridHeight; ++by)
                for (int32_t bx = 0; bx < kGridWidth; ++bx)
                    ASSERT_EQ(periods[by * kGridWidth + bx], isMeasured(bx, by) ? c.period : 4)
                        << "spacing " << c.spacing << (alongRows ? " rows" : " columns") << " block " << bx << ","
                        << by;
        }
    }
}

TEST(RidgePeriod, ProfilesWithoutUsableDistancesLeaveTheDefault) {
    const std::vector<uint8_t> blockMap(kGridWidth * kGridHeight, 1);
    // A flat image has no peaks; ridges 12 pixels apart give distances above 8.
    for (const auto& image : {std::vector<uint8_t>(kWidth * kHeight, 90), ridges(12, true)}) {
        const std::vector<uint8_t> periods = measure(image, blockMap);
        for (uint8_t p : periods) ASSERT_EQ(p, 4);
    }
}

TEST(RidgePeriod, BackgroundBlocksStayZeroUnlessNeighboursAreMeasured) {
    // The outermost blocks are background, and so is a hole of 2 x 2 blocks
    // at (10..11, 10..11) and a wide band of rows 24..31.
    std::vector<uint8_t> blockMap(kGridWidth * kGridHeight, 0);
    for (int32_t by = 1; by < kGridHeight - 1; ++by)
        for (int32_t bx = 1; bx < kGridWidth - 1; ++bx) blockMap[by * kGridWidth + bx] = 1;
    for (int32_t by = 10; by <= 11; ++by)
        for (int32_t bx = 10; bx <= 11; ++bx) blockMap[by * kGridWidth + bx] = 0;
    for (int32_t by = 24; by <= 31; ++by)
        for (int32_t bx = 0; bx < kGridWidth; ++bx) blockMap[by * kGridWidth + bx] = 0;

    const std::vector<uint8_t> periods = measure(ridges(6, true), blockMap);
    const auto at = [&](int32_t bx, int32_t by) { return periods[by * kGridWidth + bx]; };
    EXPECT_EQ(at(0, 0), 0);    // background, outside the smoothed area
    EXPECT_EQ(at(35, 20), 0);
    EXPECT_EQ(at(10, 10), 5);  // background, but its measured neighbours give it their mean
    EXPECT_EQ(at(11, 11), 5);
    EXPECT_EQ(at(10, 27), 0);  // background with no measured block within two
    EXPECT_EQ(at(10, 24), 5);  // background next to measured rows
    EXPECT_EQ(at(5, 5), 5);
    // Groups straddling the band (rows 23..24, 31..32) are not measured; the
    // foreground blocks there still receive the mean of their neighbours.
    EXPECT_EQ(at(5, 23), 5);
    EXPECT_EQ(at(5, 32), 5);
    // Foreground blocks of the unmeasured last rows and columns get 4.
    EXPECT_EQ(at(34, 43), 4);
    EXPECT_EQ(at(1, 43), 4);
}

TEST(RidgePeriod, SamplesBeyondTheImageAreTakenFromItsEdge) {
    // Diagonal sectors reach past the border near the edge groups; the
    // measurement must stay inside the image and still find the ridges.
    const std::vector<uint8_t> blockMap(kGridWidth * kGridHeight, 3);
    const std::vector<uint8_t> periods = measure(ridges(6, true), blockMap);
    for (int32_t by = 0; by < kGridHeight; ++by)
        for (int32_t bx = 0; bx < kGridWidth; ++bx) {
            const uint8_t p = periods[by * kGridWidth + bx];
            ASSERT_TRUE(p >= 1 && p <= 6) << bx << "," << by;
        }
}

}  // namespace
