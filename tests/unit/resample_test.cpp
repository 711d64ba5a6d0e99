// The bilinear resampling of the image read and the 180-degree turn of the
// captured image.
#include "device/resample.h"
#include "device/rotate180.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(Resample, RowsOfTheSensorFrameBlendDownTo304) {
    std::vector<uint8_t> raw(256 * 228);
    for (size_t r = 0; r < 228; ++r)
        for (size_t x = 0; x < 256; ++x) raw[r * 256 + x] = static_cast<uint8_t>(r);
    std::vector<uint8_t> image(256 * 304, 0xEE);
    ASSERT_EQ(kv::Resample(raw.data(), 0, 0, 256, 228, 256, 228, image.data(), 256, 304), 1);
    // Destination row j lies at source row 0.75 j.
    const int expected[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {6, 4}, {302, 226}, {303, 227}};
    for (const auto& [row, value] : expected)
        for (size_t x : {0u, 100u, 255u}) EXPECT_EQ(image[static_cast<size_t>(row) * 256 + x], value) << row;
}

TEST(Resample, GeneralRegionsAreClippedToTheSource) {
    // A 4 x 2 source, columns 0, 40, 80, 120.
    const uint8_t source[8] = {0, 40, 80, 120, 0, 40, 80, 120};
    uint8_t out[8] = {};
    // Twice as wide: steps of half a column; the last column blends with itself.
    ASSERT_EQ(kv::Resample(source, 0, 0, 4, 1, 4, 2, out, 8, 1), 1);
    const uint8_t wide[8] = {0, 20, 40, 60, 80, 100, 120, 120};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], wide[i]) << i;

    // A region reaching past the source is cut at its edge.
    uint8_t clipped[2] = {};
    ASSERT_EQ(kv::Resample(source, 2, 0, 10, 10, 4, 2, clipped, 2, 1), 1);
    EXPECT_EQ(clipped[0], 80);
    EXPECT_EQ(clipped[1], 120);

    // An origin outside the source writes nothing.
    uint8_t untouched[2] = {0xEE, 0xEE};
    EXPECT_EQ(kv::Resample(source, 4, 0, 1, 1, 4, 2, untouched, 2, 1), 0);
    EXPECT_EQ(kv::Resample(source, 0, 2, 1, 1, 4, 2, untouched, 2, 1), 0);
    EXPECT_EQ(untouched[0], 0xEE);
    EXPECT_EQ(untouched[1], 0xEE);
}

TEST(Rotate180, EveryPixelMovesToTheOppositeCorner) {
    std::vector<uint8_t> image(256 * 304);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + i / 256);
    const std::vector<uint8_t> original = image;
    kv::Rotate180(image.data());
    for (size_t y = 0; y < 304; ++y)
        for (size_t x = 0; x < 256; ++x)
            ASSERT_EQ(image[y * 256 + x], original[(303 - y) * 256 + 255 - x]) << x << "," << y;
    kv::Rotate180(image.data());
    EXPECT_EQ(image, original);
}

}  // namespace
