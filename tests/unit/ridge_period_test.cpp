#include "algorithm/image/ridge_period.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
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

// A plain transcription of the stage, to hold it to on varied images.
std::vector<uint8_t> referencePeriods(const std::vector<uint8_t>& image, int32_t w, int32_t h,
                                      const std::vector<uint8_t>& blockMap) {
    const int32_t gw = w / 4, gh = h / 4;
    const int32_t ux[8] = {1024, 946, 724, 392, 0, 392, 724, 946};
    const int32_t uy[8] = {0, -392, -724, -946, 1024, 946, 724, 392};
    const auto round = [](int32_t v) {
        const int32_t magnitude = (std::abs(v) + 512) / 1024;
        return v < 0 ? -magnitude : magnitude;
    };
    std::vector<uint8_t> out(gw * gh, 0);
    for (int32_t by = 1; by < gh - 2; by += 2)
        for (int32_t bx = 1; bx < gw - 2; bx += 2) {
            const auto at = [&](int32_t x, int32_t y) { return blockMap[y * gw + x]; };
            if (!at(bx, by) || !at(bx + 1, by) || !at(bx, by + 1) || !at(bx + 1, by + 1)) continue;
            const int32_t s = at(bx, by) - 1, xc = 4 * (bx + 1), yc = 4 * (by + 1);
            int32_t raw[16], sm[16];
            for (int32_t i = 0; i < 16; ++i) {
                int32_t sum = 0;
                for (int32_t j = 0; j < 8; ++j) {
                    const int32_t x = std::clamp(xc + round((i - 8) * uy[s] + (j - 7) * ux[s]), 0, w - 1);
                    const int32_t y = std::clamp(yc + round((8 - i) * ux[s] + (j - 7) * uy[s]), 0, h - 1);
                    sum += image[y * w + x];
                }
                raw[i] = sum >> 3;
            }
            for (int32_t i = 0; i < 16; ++i)
                sm[i] = i == 0 || i == 15 ? raw[i] : (raw[i - 1] + 6 * raw[i] + raw[i + 1]) >> 3;
            int32_t total = 0, count = 0;
            for (int32_t sign : {1, -1}) {
                std::vector<int32_t> positions;
                int32_t r = 0;
                for (int32_t k = 1; k <= 15; ++k) {
                    const int32_t d = sign * (sm[k] - sm[k - 1]);
                    if (d > 0) r = k;
                    if (d < 0 && r >= 1) {
                        positions.push_back((k + r) >> 1);
                        r = 0;
                    }
                }
                for (size_t i = 1; i < positions.size(); ++i) {
                    const int32_t distance = positions[i] - positions[i - 1];
                    if (distance >= 2 && distance <= 8) {
                        total += distance;
                        ++count;
                    }
                }
            }
            if (count == 0) continue;
            const auto period = static_cast<uint8_t>(total * 5 / (count * 6));
            out[by * gw + bx] = out[by * gw + bx + 1] = out[(by + 1) * gw + bx] = out[(by + 1) * gw + bx + 1] = period;
        }
    const std::vector<uint8_t> measured = out;
    for (int32_t by = 2; by <= gh - 3; ++by)
        for (int32_t bx = 2; bx <= gw - 3; ++bx) {
            int32_t sum = 0, n = 0;
            for (int32_t dy = -2; dy <= 2; ++dy)
                for (int32_t dx = -2; dx <= 2; ++dx)
                    if (const int32_t v = measured[(by + dy) * gw + bx + dx]; v != 0) {
                        sum += v;
                        ++n;
                    }
            out[by * gw + bx] = static_cast<uint8_t>(n ? sum / n : 0);
        }
    for (int32_t b = 0; b < gw * gh; ++b)
        if (out[b] == 0 && blockMap[b] != 0) out[b] = 4;
    return out;
}

TEST(RidgePeriod, MatchesAPlainTranscriptionOnVariedImages) {
    std::mt19937 random(77);
    bool measuredSomething = false;
    for (int round = 0; round < 8; ++round) {
        // Ridges of varying spacing and direction with noise, and a random
        // mix of sectors and background.
        std::vector<uint8_t> image(kWidth * kHeight);
        const double angle = (random() % 180) * 3.14159265 / 180;
        const double spacing = 3 + (random() % 60) / 10.0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const double t = (x * std::cos(angle) + y * std::sin(angle)) / spacing + std::sin(x / 17.0);
                const double noise = static_cast<double>(random() % 60) - 30;
                image[y * kWidth + x] =
                    static_cast<uint8_t>(std::clamp(128 + 90 * std::sin(2 * 3.14159265 * t) + noise, 0.0, 255.0));
            }
        std::vector<uint8_t> blockMap(kGridWidth * kGridHeight);
        for (auto& b : blockMap) b = static_cast<uint8_t>(random() % 10 == 0 ? 0 : 1 + random() % 8);
        const std::vector<uint8_t> expected = referencePeriods(image, kWidth, kHeight, blockMap);
        ASSERT_EQ(measure(image, blockMap), expected) << "round " << round;
        measuredSomething |= std::any_of(expected.begin(), expected.end(), [](uint8_t p) { return p != 0 && p != 4; });
    }
    EXPECT_TRUE(measuredSomething);
}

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

}  // namespace
