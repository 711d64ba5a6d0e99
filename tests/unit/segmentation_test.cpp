#include "algorithm/image/segmentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "algorithm/image/analysis_grid.h"
#include "support/test_data.h"

namespace {

using kv::kAnalysisHeight;
using kv::kAnalysisWidth;

constexpr int kGridColumns = 36;
constexpr int kGridRows = 45;

// An analysis image whose blocks (of 1 << shift pixels) have the given mean
// absolute deviation: a pixel checkerboard 128 +- amplitude, whose inverted
// block mean is 127 and whose deviation is the amplitude.
std::vector<uint8_t> textureImage(const std::function<int(int bx, int by)>& amplitude, int shift = 2) {
    std::vector<uint8_t> image(kv::kAnalysisImageBytes);
    for (int y = 0; y < kAnalysisHeight; ++y) {
        for (int x = 0; x < kAnalysisWidth; ++x) {
            const int a = amplitude(x >> shift, y >> shift);
            image[y * kAnalysisWidth + x] = static_cast<uint8_t>(((x + y) & 1) ? 128 + a : 128 - a);
        }
    }
    return image;
}

struct Segmented {
    int32_t result = 0;
    int32_t percent = -1;
    std::vector<uint8_t> blockMap;
    std::vector<uint8_t> spare;
};

constexpr uint8_t kUntouched = 0xEE;

Segmented segment(std::vector<uint8_t> image, int32_t resolution = 250) {
    Segmented s;
    s.blockMap.assign(kv::kBlockCount, kUntouched);
    s.spare.assign(kv::kBlockCount, kUntouched);
    kv::ExtractionContext context{image.data(), kAnalysisWidth, kAnalysisHeight, resolution, s.blockMap.data(),
                                  s.spare.data(), -1};
    s.result = kv::segmentBlocks(context);
    s.percent = context.foregroundPercent;
    return s;
}

// A block mask drawn from a rectangle minus its four corners, the shape a
// solid textured rectangle of at least 5 x 5 blocks keeps through the
// majority filter.
std::vector<uint8_t> roundedRectangle(int x0, int y0, int x1, int y1) {
    std::vector<uint8_t> mask(kv::kBlockCount, 0);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (!((x == x0 || x == x1) && (y == y0 || y == y1))) mask[y * kGridColumns + x] = 1;
    return mask;
}

std::string render(const std::vector<uint8_t>& mask) {
    std::string s;
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kGridColumns; ++x) s += mask[y * kGridColumns + x] ? '#' : '.';
        s += '\n';
    }
    return s;
}

bool inside(int x, int y, int x0, int y0, int x1, int y1) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }

TEST(Segmentation, UniformImageFailsAndLeavesThePercentage) {
    for (int v : {0, 128, 255}) {
        const Segmented s = segment(std::vector<uint8_t>(kv::kAnalysisImageBytes, static_cast<uint8_t>(v)));
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.percent, -1);
    }
}

TEST(Segmentation, UnknownResolutionCodesFail) {
    const auto image = textureImage([](int bx, int by) { return (bx + by) % 7 * 5; });
    for (int32_t resolution : {0, 249, 300, 499, 1000, -250}) {
        const Segmented s = segment(image, resolution);
        EXPECT_EQ(s.result, 0) << resolution;
        EXPECT_EQ(s.percent, -1) << resolution;
        EXPECT_EQ(s.blockMap, std::vector<uint8_t>(kv::kBlockCount, kUntouched)) << resolution;
    }
}

TEST(Segmentation, GridsTooLargeOrEmptyFail) {
    std::vector<uint8_t> image(200 * 200, 0);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 37);
    const struct { int32_t width, height; } sizes[] = {{148, 180}, {144, 184}, {3, 180}, {144, 3}, {0, 0}, {-8, -8}};
    for (const auto& size : sizes) {
        std::vector<uint8_t> blockMap(kv::kBlockCount, kUntouched), spare(kv::kBlockCount, kUntouched);
        kv::ExtractionContext context{image.data(), size.width, size.height, 250, blockMap.data(), spare.data(), -1};
        EXPECT_EQ(kv::segmentBlocks(context), 0) << size.width << "x" << size.height;
        EXPECT_EQ(context.foregroundPercent, -1);
    }
}

// Texture everywhere inside, almost none on the border blocks: every inner
// block is finger, and the border never is.
TEST(Segmentation, FullInnerAreaGivesNinetyPercentOnTheAnalysisGrid) {
    const Segmented s = segment(textureImage([](int bx, int by) {
        return (bx == 0 || by == 0 || bx == kGridColumns - 1 || by == kGridRows - 1) ? 2 : 40;
    }));
    ASSERT_EQ(s.result, 1);
    EXPECT_EQ(s.percent, 90);  // (34 x 43 - 4) x 100 / 1620
    EXPECT_EQ(render(s.blockMap), render(roundedRectangle(1, 1, 34, 43))) << "corners of the inner area";
    EXPECT_EQ(s.spare, std::vector<uint8_t>(kv::kBlockCount, kUntouched)) << "no second pass above threshold 2";
}

// Texture on the border too (the low blocks are a hole in the middle, which
// gap filling closes): the border is cleared before the last majority pass,
// so that pass clears the corners of the inner area.
TEST(Segmentation, BorderIsClearedBeforeTheLastMajorityPass) {
    const Segmented s = segment(textureImage([](int bx, int by) { return inside(bx, by, 13, 17, 22, 27) ? 2 : 40; }));
    ASSERT_EQ(s.result, 1);
    EXPECT_EQ(s.percent, 90);
    EXPECT_EQ(render(s.blockMap), render(roundedRectangle(1, 1, 34, 43)));
}

TEST(Segmentation, ResolutionFiveHundredUsesEightPixelBlocks) {
    constexpr int gw = 18, gh = 22;
    const Segmented s = segment(
        textureImage([](int bx, int by) { return (bx == 0 || by == 0 || bx == gw - 1 || by >= gh - 1) ? 2 : 40; }, 3),
        500);
    ASSERT_EQ(s.result, 1);
    EXPECT_EQ(s.percent, ((gw - 2) * (gh - 2) - 4) * 100 / (gw * gh));  // inner area less its corners: 79
    for (int i = 0; i < gw * gh; ++i) {
        const int x = i % gw, y = i / gw;
        const bool corner = (x == 1 || x == gw - 2) && (y == 1 || y == gh - 2);
        const bool inner = x >= 1 && x <= gw - 2 && y >= 1 && y <= gh - 2;
        ASSERT_EQ(s.blockMap[i], inner && !corner ? 1 : 0) << x << "," << y;
    }
    for (int i = gw * gh; i < kv::kBlockCount; ++i) ASSERT_EQ(s.blockMap[i], kUntouched) << i;
}

// Background of deviation 1, one textured patch: the levels give threshold 2,
// and only the patch can be finger.
std::vector<uint8_t> patches(const std::vector<std::array<int, 4>>& rectangles, int amplitude = 127) {
    return textureImage([&](int bx, int by) {
        for (const auto& r : rectangles)
            if (inside(bx, by, r[0], r[1], r[2], r[3])) return amplitude;
        return 1;
    });
}

TEST(Segmentation, SmallPatchWithoutPartnersFourBlocksAwayIsRemoved) {
    // A 4 x 4 patch survives the majority filter (less its corners), but none
    // of its blocks has a set block four places away.
    const Segmented small = segment(patches({{10, 10, 13, 13}}));
    ASSERT_EQ(small.result, 1);
    EXPECT_EQ(small.percent, 0);
    EXPECT_EQ(render(small.blockMap), render(std::vector<uint8_t>(kv::kBlockCount, 0)));

    // One block wider and taller, its edges are partners four apart, and gap
    // filling restores the middle.
    const Segmented larger = segment(patches({{10, 10, 14, 14}}));
    ASSERT_EQ(larger.result, 1);
    EXPECT_EQ(render(larger.blockMap), render(roundedRectangle(10, 10, 14, 14)));
    EXPECT_EQ(larger.percent, 21 * 100 / 1620);
}

TEST(Segmentation, GapsBetweenSetBlocksAreFilledAlongRowsThenColumns) {
    // Two patches two blocks apart side by side: the gap between them is
    // filled where both have set blocks in the row; runs at the ends of rows
    // stay clear.
    const Segmented rows = segment(patches({{5, 10, 9, 14}, {12, 10, 16, 14}}));
    ASSERT_EQ(rows.result, 1);
    std::vector<uint8_t> expected(kv::kBlockCount, 0);
    for (int y = 10; y <= 14; ++y)
        for (int x = 5; x <= 16; ++x)
            if (!((y == 10 || y == 14) && (x == 5 || x == 16))) expected[y * kGridColumns + x] = 1;
    EXPECT_EQ(render(rows.blockMap), render(expected));

    // The same stacked: filled along the columns.
    const Segmented columns = segment(patches({{10, 5, 14, 9}, {10, 12, 14, 16}}));
    ASSERT_EQ(columns.result, 1);
    std::fill(expected.begin(), expected.end(), 0);
    for (int y = 5; y <= 16; ++y)
        for (int x = 10; x <= 14; ++x)
            if (!((x == 10 || x == 14) && (y == 5 || y == 16))) expected[y * kGridColumns + x] = 1;
    EXPECT_EQ(render(columns.blockMap), render(expected));

    // Diagonal neighbours: the row pass fills nothing between them, the
    // column pass nothing either, as no row or column holds both.
    const Segmented apart = segment(patches({{5, 5, 9, 9}, {12, 12, 16, 16}}));
    ASSERT_EQ(apart.result, 1);
    std::vector<uint8_t> both = roundedRectangle(5, 5, 9, 9);
    const std::vector<uint8_t> second = roundedRectangle(12, 12, 16, 16);
    for (int i = 0; i < kv::kBlockCount; ++i) both[i] |= second[i];
    EXPECT_EQ(render(apart.blockMap), render(both));
}

// Threshold 2: blocks of deviation 3 count in the first pass only. The second
// mask (at 3) is taken when it keeps at least half of the first percentage.
TEST(Segmentation, ThresholdTwoMakesASecondPassAtThree) {
    const struct {
        int strongRows;  // rows 10.. of the 10 x 20 textured area that are strongly textured
        int percent;
        bool secondMask;
    } cases[] = {
        {11, 6, true},   // P1 = 196 * 100 / 1620 = 12, P2 = 106 * 100 / 1620 = 6: 10 x 6 == 5 x 12 keeps
        {10, 12, false}, // P2 = 96 * 100 / 1620 = 5: lost more than half, the first mask stands
        {20, 12, true},  // nothing lost
    };
    for (const auto& c : cases) {
        const Segmented s = segment(textureImage([&](int bx, int by) {
            if (!inside(bx, by, 10, 10, 19, 29)) return 1;
            return by < 10 + c.strongRows ? 20 : 3;
        }));
        ASSERT_EQ(s.result, 1) << c.strongRows;
        EXPECT_EQ(s.percent, c.percent) << c.strongRows;
        const std::vector<uint8_t> first = roundedRectangle(10, 10, 19, 29);
        const std::vector<uint8_t> second = roundedRectangle(10, 10, 19, 10 + c.strongRows - 1);
        EXPECT_EQ(render(s.spare), render(first)) << c.strongRows;
        EXPECT_EQ(render(s.blockMap), render(c.secondMask ? second : first)) << c.strongRows;
    }
}

TEST(Segmentation, CapturedImagesSegmentSanely) {
    KV_SKIP_WITHOUT_DATA();
    const std::vector<std::string> paths = kvtest::capturedImagePaths();
    ASSERT_FALSE(paths.empty());
    int segmented = 0, present = 0;
    for (const std::string& path : paths) {
        const auto pgm = kvtest::readPgm(path);
        ASSERT_TRUE(pgm && pgm->width == 256 && pgm->height == 304) << path;
        const std::vector<uint8_t> original = pgm->pixels;

        std::vector<uint8_t> work(kv::kWorkBufferBytes);
        kv::prepareWorkBuffer(work.data(), pgm->pixels.data());
        kv::resampleToAnalysisGrid(work.data());
        std::vector<uint8_t> blockMap(kv::kBlockCount), spare(kv::kBlockCount);
        kv::ExtractionContext context = kv::makeExtractionContext(work.data(), blockMap.data(), spare.data());
        const std::vector<uint8_t> analysis(work.begin(), work.begin() + kv::kAnalysisImageBytes);
        const int32_t result = kv::segmentBlocks(context);
        EXPECT_EQ(0, std::memcmp(analysis.data(), work.data(), analysis.size())) << path << ": image changed";

        if (result == 1) {
            ++segmented;
            EXPECT_GE(context.foregroundPercent, 0) << path;
            EXPECT_LE(context.foregroundPercent, 90) << path;
            int set = 0;
            for (int y = 0; y < kGridRows; ++y) {
                for (int x = 0; x < kGridColumns; ++x) {
                    const uint8_t b = blockMap[y * kGridColumns + x];
                    ASSERT_LE(b, 1) << path;
                    if (x == 0 || y == 0 || x == kGridColumns - 1 || y == kGridRows - 1) {
                        ASSERT_EQ(b, 0) << path;
                    }
                    set += b;
                }
            }
            EXPECT_EQ(context.foregroundPercent, set * 100 / kv::kBlockCount) << path;
        }
        const int32_t expected = (result == 1 && context.foregroundPercent >= 20) ? 0 : -1;
        EXPECT_EQ(kv::isFingerPresent(pgm->pixels.data()), expected) << path;
        present += expected == 0;
        EXPECT_EQ(pgm->pixels, original) << path << ": captured image changed";
    }
    // Nearly every image of the sets holds a finger.
    EXPECT_GT(segmented, static_cast<int>(paths.size()) * 9 / 10);
    EXPECT_GT(present, static_cast<int>(paths.size()) * 8 / 10);
}

TEST(Segmentation, PresenceTestRejectsAnEmptyFrame) {
    EXPECT_EQ(kv::isFingerPresent(std::vector<uint8_t>(kv::kCapturedImageBytes, 255).data()), -1);
    EXPECT_EQ(kv::isFingerPresent(std::vector<uint8_t>(kv::kCapturedImageBytes, 0).data()), -1);
}

}  // namespace
