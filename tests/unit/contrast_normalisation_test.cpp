/*
 * Checks the local contrast normalisation against a direct definition: each pixel's mean is the
 * truncated average of its 7x7 window clipped to the image, its deviation the truncated average of
 * |pixel - that pixel's mean| over its clipped 9x9 window, and the pixel is then stretched from
 * [mean - deviation, mean + deviation], clipped to 0..255, onto 0..255. The stretch alone is
 * tested by hand-worked cases and by every pixel, mean and deviation triple. Whole images are
 * tested flat, as random noise of several sizes and contrasts, and as captured images taken
 * through the analysis grid.
 */
#include "algorithm/image/contrast_normalisation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algorithm/image/analysis_grid.h"
#include "support/test_data.h"

namespace {

// The normalisation as defined: means and deviations from plainly summed
// clipped windows of the entry image, then the stretch.
std::vector<uint8_t> referenceNormalise(const std::vector<uint8_t>& image, int width, int height) {
    // value is any callable giving the sample at (x, y), so one loop serves both the pixel means
    // and the deviations; the window is clipped at the borders, so edge pixels average fewer
    // samples, and count is never zero because the centre is always inside.
    auto windowMean = [&](auto value, int cx, int cy, int radius) {
        int sum = 0, count = 0;
        for (int y = std::max(0, cy - radius); y <= std::min(height - 1, cy + radius); ++y) {
            for (int x = std::max(0, cx - radius); x <= std::min(width - 1, cx + radius); ++x) {
                sum += value(x, y);
                ++count;
            }
        }
        // Integer division truncates, e.g. a sum of 10 over 4 samples gives 2.
        return sum / count;
    };
    // Every mean is computed before any deviation, because a pixel's deviation reads the means of
    // all its neighbours, not only its own.
    std::vector<int> mean(image.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            mean[y * width + x] = windowMean([&](int u, int v) { return image[v * width + u]; }, x, y, 3);
    std::vector<uint8_t> out(image.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Radius 4, so the deviation reaches one ring further than the mean window; each
            // neighbour is compared with its own mean.
            const int d = windowMean(
                [&](int u, int v) { return std::abs(image[v * width + u] - mean[v * width + u]); }, x, y, 4);
            const int m = mean[y * width + x];
            const int p = image[y * width + x];
            // For m = 240 and d = 20 this gives lo 220 and hi 255, not 260.
            const int lo = std::max(0, m - d), hi = std::min(255, m + d);
            int value = p;
            // Only d = 0 makes hi - lo zero, and then the pixel is kept; e.g. p 250, lo 220, hi
            // 255 gives 30 x 255 / 35 = 218 after truncation.
            if (hi - lo > 0) value = p >= hi ? 255 : p > lo ? (p - lo) * 255 / (hi - lo) : 0;
            out[y * width + x] = static_cast<uint8_t>(value);
        }
    }
    return out;
}

// The image is taken by value, so the caller's vector stays as it was for the reference to read.
std::vector<uint8_t> normalised(std::vector<uint8_t> image, int width, int height) {
    kv::normaliseContrast(image.data(), width, height);
    return image;
}

TEST(ContrastNormalisation, StretchAroundTheLocalMean) {
    // Each case is a pixel p, mean m, deviation d and the expected stretched value.
    const struct { int p, m, d, result; } cases[] = {
        {250, 240, 20, 218},  // hi cut to 255: (250 - 220) x 255 / 35
        {255, 240, 20, 255},  // at hi
        {220, 240, 20, 0},    // at lo
        {10, 5, 20, 102},     // lo cut to 0: (10 - 0) x 255 / 25
        {100, 100, 0, 100},   // no spread: kept
        {3, 255, 0, 3},       // no spread, whatever the mean
        {101, 100, 1, 255},   // 99 .. 101: at hi
        {100, 100, 1, 127},   // (100 - 99) x 255 / 2
        {99, 100, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::stretchContrast(c.p, c.m, c.d), c.result) << c.p << " " << c.m << " " << c.d;

    // Every pixel, mean and deviation against the plain quotient.
    for (int m = 0; m < 256; ++m) {
        // 256 x 256 x 256 triples; ASSERT stops at the first mismatch rather than logging millions
        // of failures.
        for (int d = 0; d < 256; ++d) {
            const int lo = std::max(0, m - d), hi = std::min(255, m + d);
            for (int p = 0; p < 256; ++p) {
                const int expected = hi - lo <= 0 ? p : p >= hi ? 255 : p > lo ? (p - lo) * 255 / (hi - lo) : 0;
                ASSERT_EQ(kv::stretchContrast(p, m, d), expected) << p << " " << m << " " << d;
            }
        }
    }
}

TEST(ContrastNormalisation, FlatImageIsUnchanged) {
    for (int v : {0, 17, 255}) {
        // A flat image has every mean equal to v and every deviation 0, so each pixel is kept.
        const std::vector<uint8_t> flat(144 * 180, static_cast<uint8_t>(v));
        EXPECT_EQ(normalised(flat, 144, 180), flat) << v;
    }
    // A flat region far enough from any texture keeps its values too.
    std::vector<uint8_t> image(60 * 60, 90);
    // Only the first 15 columns carry texture; the rest stay at 90.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 15; ++x) image[y * 60 + x] = static_cast<uint8_t>((x * 53 + y * 31) % 256);
    const std::vector<uint8_t> out = normalised(image, 60, 60);
    // The start column adds the mean radius 3 and the deviation radius 4 to the texture's width,
    // so no window used from there on reaches a textured pixel.
    for (int y = 0; y < 60; ++y)
        for (int x = 15 + 3 + 4 + 1; x < 60; ++x) ASSERT_EQ(out[y * 60 + x], 90) << x << "," << y;
}

TEST(ContrastNormalisation, EqualsTheDirectDefinitionOnRandomImages) {
    // Sizes include a single pixel, a single row or column, and images narrower than either
    // window.
    const struct { int width, height; } sizes[] = {
        {144, 180}, {1, 1}, {1, 30}, {30, 1}, {3, 5}, {7, 7}, {9, 9}, {10, 13}, {20, 7}, {512, 16}};
    // A fixed seed keeps the images the same on every run.
    std::mt19937 rng(2024);
    for (const auto& size : sizes) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<uint8_t> image(static_cast<size_t>(size.width) * size.height);
            for (size_t i = 0; i < image.size(); ++i) {
                const int noise = static_cast<int>(rng() % 256);
                // Plain noise, noise of low contrast, and bright noise near 255.
                image[i] = static_cast<uint8_t>(kind == 0 ? noise : kind == 1 ? 100 + noise % 9 : 235 + noise % 21);
            }
            EXPECT_EQ(normalised(image, size.width, size.height), referenceNormalise(image, size.width, size.height))
                << size.width << "x" << size.height << " kind " << kind;
        }
    }
}

TEST(ContrastNormalisation, EqualsTheDirectDefinitionOnCapturedImages) {
    KV_SKIP_WITHOUT_DATA();
    const std::vector<std::string> paths = kvtest::capturedImagePaths();
    // Only every twentieth captured image is checked.
    for (size_t i = 0; i < paths.size(); i += 20) {
        const auto pgm = kvtest::readPgm(paths[i]);
        ASSERT_TRUE(pgm) << paths[i];
        std::vector<uint8_t> work(kv::kWorkBufferBytes);
        kv::prepareWorkBuffer(work.data(), pgm->pixels.data());
        kv::resampleToAnalysisGrid(work.data());
        // The analysis image is the leading kAnalysisImageBytes of the work buffer after
        // resampling.
        std::vector<uint8_t> analysis(work.begin(), work.begin() + kv::kAnalysisImageBytes);
        for (auto& p : analysis) p = static_cast<uint8_t>(255 - p);  // ridges bright, as the pipeline has them
        EXPECT_EQ(normalised(analysis, kv::kAnalysisWidth, kv::kAnalysisHeight),
                  referenceNormalise(analysis, kv::kAnalysisWidth, kv::kAnalysisHeight))
            << paths[i];
    }
}

}  // namespace
