/*
 * Checks the resampling of a captured image into the smaller analysis image that sits at the front
 * of a work buffer. Each case goes through prepareWorkBuffer and then resampleToAnalysisGrid. The
 * blend helper is a reference bilinear blend of four source pixels. It is compared against corner
 * pixels, the source area that can affect the result, and which bytes of the work buffer each step
 * writes or clears. The last test covers how makeExtractionContext fills its fields and clears
 * both block maps.
 */
#include "algorithm/image/analysis_grid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using kv::kAnalysisHeight;
using kv::kAnalysisWidth;
using kv::kCapturedHeight;
using kv::kCapturedWidth;

// Each seed gives a repeatable capture, so a failure can be reproduced.
std::vector<uint8_t> randomCapture(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> image(kv::kCapturedImageBytes);
    for (auto& p : image) p = static_cast<uint8_t>(rng());
    return image;
}

// The analysis image of a captured image, through a full work buffer.
std::vector<uint8_t> analyse(const std::vector<uint8_t>& captured) {
    std::vector<uint8_t> work(kv::kWorkBufferBytes, 0xAB);
    kv::prepareWorkBuffer(work.data(), captured.data());
    kv::resampleToAnalysisGrid(work.data());
    // The analysis image occupies the first kAnalysisImageBytes bytes of the work buffer.
    return std::vector<uint8_t>(work.begin(), work.begin() + kv::kAnalysisImageBytes);
}

int blend(const std::vector<uint8_t>& src, int row, int col, int fy, int fx) {
    const int p00 = src[row * kCapturedWidth + col], p01 = src[row * kCapturedWidth + col + 1];
    const int p10 = src[(row + 1) * kCapturedWidth + col], p11 = src[(row + 1) * kCapturedWidth + col + 1];
    return ((p10 * fy + p00 * (64 - fy)) * (64 - fx) + (p01 * (64 - fy) + p11 * fy) * fx) >> 12;
}

TEST(AnalysisGrid, UniformCaptureResamplesToTheSameValue) {
    for (int v : {0, 1, 77, 128, 254, 255}) {
        const std::vector<uint8_t> analysis = analyse(std::vector<uint8_t>(kv::kCapturedImageBytes, static_cast<uint8_t>(v)));
        // Covers both extremes, 0 and 255, so any rounding or overflow would show.
        for (size_t i = 0; i < analysis.size(); ++i) ASSERT_EQ(analysis[i], v) << "value " << v << " at " << i;
    }
}

TEST(AnalysisGrid, CornerPixelsBlendTheDocumentedSourcePixels) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        const std::vector<uint8_t> captured = randomCapture(seed);
        const std::vector<uint8_t> analysis = analyse(captured);
        // (0, 0): rows 1-2 at 43/64, columns 6-7 at 44/64.
        EXPECT_EQ(analysis[0], blend(captured, 1, 6, 43, 44));
        // (143, 179): rows 300-301 at 60/64, columns 245-246 at 49/64.
        EXPECT_EQ(analysis[179 * kAnalysisWidth + 143], blend(captured, 300, 245, 60, 49));
        // (1, 0) uses column entry 5: 535 = 8 * 64 + 23.
        EXPECT_EQ(analysis[1], blend(captured, 1, 8, 43, 23));
        // (0, 1) uses row entry 2: 214 = 3 * 64 + 22.
        EXPECT_EQ(analysis[kAnalysisWidth], blend(captured, 3, 6, 22, 44));
    }
}

TEST(AnalysisGrid, OnlyTheSampledAreaInfluencesTheResult) {
    const std::vector<uint8_t> captured = randomCapture(7);
    const std::vector<uint8_t> reference = analyse(captured);

    std::vector<uint8_t> outside = captured;
    for (int y = 0; y < kCapturedHeight; ++y) {
        for (int x = 0; x < kCapturedWidth; ++x) {
            // The untouched rectangle is rows 1 to 301 and columns 6 to 246, the span the corner
            // cases in the test above sample. XOR with 0x5A changes every pixel outside it.
            if (y == 0 || y >= 302 || x <= 5 || x >= 247) outside[y * kCapturedWidth + x] ^= 0x5A;
        }
    }
    EXPECT_EQ(analyse(outside), reference);

    // The edges of the sampled area do count.
    const struct { int x, y; } edges[] = {{6, 1}, {246, 301}, {100, 1}, {100, 301}, {6, 150}, {246, 150}};
    for (const auto& e : edges) {
        std::vector<uint8_t> changed = captured;
        changed[e.y * kCapturedWidth + e.x] ^= 0xFF;
        EXPECT_NE(analyse(changed), reference) << e.x << "," << e.y;
    }
}

TEST(AnalysisGrid, WorkBufferHoldsTheCaptureOverClearedBytes) {
    const std::vector<uint8_t> captured = randomCapture(11);
    const std::vector<uint8_t> original = captured;
    std::vector<uint8_t> work(kv::kWorkBufferBytes, 0xAB);
    kv::prepareWorkBuffer(work.data(), captured.data());
    EXPECT_EQ(0, std::memcmp(work.data(), captured.data(), captured.size()));
    // The bytes between the copied capture and kWorkBufferClearedBytes are zeroed. The bytes after
    // them keep the 0xAB fill.
    for (int i = kv::kCapturedImageBytes; i < kv::kWorkBufferClearedBytes; ++i) ASSERT_EQ(work[i], 0) << i;
    for (int i = kv::kWorkBufferClearedBytes; i < kv::kWorkBufferBytes; ++i) ASSERT_EQ(work[i], 0xAB) << i;
    EXPECT_EQ(captured, original);

    // Resampling touches only the analysis image.
    kv::resampleToAnalysisGrid(work.data());
    // After resampling, the capture bytes that lie beyond the analysis image still match the
    // source.
    EXPECT_EQ(0, std::memcmp(work.data() + kv::kAnalysisImageBytes, captured.data() + kv::kAnalysisImageBytes,
                             captured.size() - kv::kAnalysisImageBytes));
}

TEST(AnalysisGrid, ContextCarriesTheAnalysisImageAndClearedMaps) {
    std::vector<uint8_t> work(kv::kWorkBufferBytes);
    // Each map is one byte longer than kBlockCount and filled with 9. The extra byte shows whether
    // clearing stops at kBlockCount.
    std::vector<uint8_t> blockMap(kv::kBlockCount + 1, 9), spare(kv::kBlockCount + 1, 9);
    const kv::ExtractionContext context = kv::makeExtractionContext(work.data(), blockMap.data(), spare.data());
    EXPECT_EQ(context.image, work.data());
    EXPECT_EQ(context.width, kAnalysisWidth);
    EXPECT_EQ(context.height, kAnalysisHeight);
    EXPECT_EQ(context.resolution, 250);
    EXPECT_EQ(context.blockMap, blockMap.data());
    EXPECT_EQ(context.spareBlockMap, spare.data());
    EXPECT_EQ(context.foregroundPercent, 0);
    for (int i = 0; i < kv::kBlockCount; ++i) ASSERT_TRUE(blockMap[i] == 0 && spare[i] == 0) << i;
    EXPECT_EQ(blockMap[kv::kBlockCount], 9);
    EXPECT_EQ(spare[kv::kBlockCount], 9);
}

}  // namespace
