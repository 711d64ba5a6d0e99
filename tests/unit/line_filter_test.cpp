/*
 * Checks filterAlongLines, which smooths an 8-bit image in place. Each pixel is smoothed along the
 * direction stored for its 4×4 block in a grid, using one of 60 kernels from kLineKernels, and
 * grid values of 127 and above leave pixels alone. The kernel table is checked for spot values,
 * mirror symmetry and weight sums near 32768. Filter output is compared byte for byte with
 * referenceFilter on random images and grids of several sizes. Targeted uniform, striped and
 * no-direction cases cover the rest.
 */
#include "algorithm/image/line_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// A 144×180 image gives a 36×45 grid, one direction byte per 4×4 block.
constexpr int32_t kWidth = 144;
constexpr int32_t kHeight = 180;
constexpr int32_t kGridWidth = kWidth / 4;
constexpr int32_t kGridHeight = kHeight / 4;

// Taps are ordered so that two tap lists can be sorted and compared regardless of stored order.
struct Tap {
    int dy, dx, weight;
    friend bool operator==(const Tap&, const Tap&) = default;
    friend bool operator<(const Tap& a, const Tap& b) {
        return std::tie(a.dy, a.dx, a.weight) < std::tie(b.dy, b.dx, b.weight);
    }
};

// A direction's taps, with each offset passed through f, in a fixed order.
template <typename F>
std::vector<Tap> taps(int direction, F f) {
    const kv::LineKernel& k = kv::kLineKernels[direction];
    std::vector<Tap> out;
    for (int t = 0; t < k.tapCount; ++t) {
        const auto [dy, dx] = f(k.taps[t].dy, k.taps[t].dx);
        out.push_back({dy, dx, k.taps[t].weight});
    }
    // Sorting makes a mirrored kernel equal to its partner even when the mirror reorders the taps.
    std::sort(out.begin(), out.end());
    return out;
}
std::vector<Tap> taps(int direction) {
    return taps(direction, [](int dy, int dx) { return std::pair{dy, dx}; });
}

// Leaves the outer ring of blocks at 127 (no direction) and gives every inner block the same
// direction.
std::vector<uint8_t> framedGrid(uint8_t direction) {
    std::vector<uint8_t> grid(kGridWidth * kGridHeight, 127);
    for (int32_t by = 1; by < kGridHeight - 1; ++by)
        for (int32_t bx = 1; bx < kGridWidth - 1; ++bx) grid[by * kGridWidth + bx] = direction;
    return grid;
}

// A plain transcription of the filter from a full copy of the input.
std::vector<uint8_t> referenceFilter(const std::vector<uint8_t>& in, const std::vector<uint8_t>& grid, int32_t w,
                                     int32_t h) {
    const int32_t gw = w / 4;
    const int32_t gh = h / 4;
    // Starting from a copy keeps no-direction pixels unchanged. Every sum reads in, so earlier
    // outputs never feed later pixels.
    std::vector<uint8_t> out = in;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Interior pixels lie at least 4 from every edge, and kernel offsets reach at most 3,
            // so all their taps land inside the image.
            const bool xInside = x >= 4 && x <= w - 5;
            const bool interior = xInside && y >= 4 && y <= h - 5;
            // Pixels left or right of the interior borrow block column 1 or gw - 2. With x inside,
            // top and bottom pixels borrow block row 1 or gh - 2. For example, with w = 144, x = 2
            // uses column 1 and x = 141 uses column 34.
            int32_t bx = xInside ? x >> 2 : (x < 4 ? 1 : gw - 2);
            // Rows below the last whole block row use the last block row.
            int32_t by = interior ? y >> 2 : !xInside ? std::min(y >> 2, gh - 1) : (y < 4 ? 1 : gh - 2);
            const uint8_t direction = grid[by * gw + bx];
            if (direction >= 127) continue;
            const kv::LineKernel& k = kv::kLineKernels[direction];
            int32_t s = k.centreWeight * in[y * w + x];
            int32_t weights = k.centreWeight;
            for (int t = 0; t < k.tapCount; ++t) {
                // Each tap is applied at its offset and at the mirrored offset, so n taps read 2n
                // + 1 pixels.
                for (int side : {1, -1}) {
                    const int32_t xx = x + side * k.taps[t].dx, yy = y + side * k.taps[t].dy;
                    // Taps that fall outside the image are dropped, and so is their weight from
                    // the divisor.
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                    s += k.taps[t].weight * in[yy * w + xx];
                    weights += k.taps[t].weight;
                }
            }
            // Interior sums shift by 15 because the weights total about 32768. Near the edges the
            // sum is divided by the weights actually used, so a flat region keeps its exact value.
            out[y * w + x] = static_cast<uint8_t>(interior ? s >> 15 : s / weights);
        }
    }
    return out;
}

TEST(LineFilter, MeasuredDirectionsAreThoseOfTheTable) {
    // Spot-checks six stored kernels: tap count, centre weight, and first and last taps.
    const struct { int direction, taps, centre, firstDy, firstDx, firstWeight, lastDy, lastDx, lastWeight; } rows[] = {
        {0, 3, 5128, 0, -3, 4146, 0, -1, 5008},    {1, 7, 5037, -1, -3, 360, 1, 0, 3},
        {6, 8, 4904, -2, -3, 37, 1, 0, 103},       {9, 8, 4638, -2, -3, 2100, 1, 0, 251},
        {13, 8, 4175, -3, -3, 1585, 2, 1, 130},    {15, 9, 4021, -3, -3, 2628, 3, 2, 648}};
    for (const auto& r : rows) {
        const kv::LineKernel& k = kv::kLineKernels[r.direction];
        EXPECT_EQ(k.tapCount, r.taps) << r.direction;
        EXPECT_EQ(k.centreWeight, r.centre) << r.direction;
        const kv::LineTap& first = k.taps[0];
        const kv::LineTap& last = k.taps[k.tapCount - 1];
        EXPECT_EQ((Tap{first.dy, first.dx, first.weight}), (Tap{r.firstDy, r.firstDx, r.firstWeight})) << r.direction;
        EXPECT_EQ((Tap{last.dy, last.dx, last.weight}), (Tap{r.lastDy, r.lastDx, r.lastWeight})) << r.direction;
    }
}

TEST(LineFilter, OtherDirectionsAreMirrorImagesOfTheMeasuredOnes) {
    const auto transpose = [](int dy, int dx) { return std::pair{dx, dy}; };
    const auto flip = [](int dy, int dx) { return std::pair{-dy, dx}; };
    // Directions 16 to 30 swap dy and dx of direction 30 - k, so 20 mirrors 10. Directions 31 to
    // 59 negate dy of direction 60 - k, so 45 mirrors 15.
    for (int k = 16; k <= 30; ++k) {
        EXPECT_EQ(taps(k), taps(30 - k, transpose)) << k;
        EXPECT_EQ(kv::kLineKernels[k].centreWeight, kv::kLineKernels[30 - k].centreWeight) << k;
    }
    for (int k = 31; k < 60; ++k) {
        EXPECT_EQ(taps(k), taps(60 - k, flip)) << k;
        EXPECT_EQ(kv::kLineKernels[k].centreWeight, kv::kLineKernels[60 - k].centreWeight) << k;
    }
    // Direction 30 runs along the columns, 45 along the lower-left diagonal.
    EXPECT_EQ(taps(30), (std::vector<Tap>{{-3, 0, 4146}, {-2, 0, 4666}, {-1, 0, 5008}}));
    EXPECT_EQ(kv::kLineKernels[45].taps[4].dy, 1);
    EXPECT_EQ(kv::kLineKernels[45].taps[4].dx, -1);
    EXPECT_EQ(kv::kLineKernels[45].taps[4].weight, 3835);

    // The centre plus both sides of every tap must total 32768 within 4, which the interior shift
    // by 15 relies on. Offsets also stay within ±3.
    for (int k = 0; k < 60; ++k) {
        const kv::LineKernel& kernel = kv::kLineKernels[k];
        int32_t sum = kernel.centreWeight;
        for (int t = 0; t < kernel.tapCount; ++t) {
            sum += 2 * kernel.taps[t].weight;
            EXPECT_GE(kernel.taps[t].dy, -3);
            EXPECT_LE(kernel.taps[t].dy, 3);
            EXPECT_GE(kernel.taps[t].dx, -3);
            EXPECT_LE(kernel.taps[t].dx, 3);
            EXPECT_GT(kernel.taps[t].weight, 0);
        }
        EXPECT_NEAR(sum, 32768, 4) << k;
        EXPECT_GE(kernel.tapCount, 3);
        EXPECT_LE(kernel.tapCount, 9);
    }
}

TEST(LineFilter, UniformImageLosesAtMostOneInsideAndNothingInTheFrame) {
    // Frame pixels take the division path and return a flat value exactly, or borrow a 127 block
    // and stay unchanged. Interior pixels shift a sum that can fall just under value·32768, so
    // flooring can drop one.
    for (uint8_t direction = 0; direction < 60; ++direction) {
        for (int value : {1, 128, 255}) {
            std::vector<uint8_t> image(kWidth * kHeight, static_cast<uint8_t>(value));
            const std::vector<uint8_t> grid = framedGrid(direction);
            kv::filterAlongLines(image.data(), grid.data(), kWidth, kHeight);
            for (int32_t y = 0; y < kHeight; ++y) {
                for (int32_t x = 0; x < kWidth; ++x) {
                    const bool interior = x >= 4 && x < kWidth - 4 && y >= 4 && y < kHeight - 4;
                    const int got = image[y * kWidth + x];
                    if (interior) {
                        ASSERT_TRUE(got == value || got == value - 1) << int{direction} << " " << x << "," << y;
                    } else {
                        ASSERT_EQ(got, value) << int{direction} << " " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(LineFilter, SmoothsAlongItsDirectionOnly) {
    // Stripes along the rows: direction 0 follows them, direction 30 crosses.
    std::vector<uint8_t> stripes(kWidth * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) stripes[y * kWidth + x] = (y / 2) % 2 ? 200 : 40;
    std::vector<uint8_t> along = stripes;
    std::vector<uint8_t> across = stripes;
    kv::filterAlongLines(along.data(), framedGrid(0).data(), kWidth, kHeight);
    kv::filterAlongLines(across.data(), framedGrid(30).data(), kWidth, kHeight);
    const int32_t at = 62 * kWidth + 70;  // a bright row
    // Direction 0's taps all have dy = 0 (transposed from direction 30's), so it averages within
    // row 62. Direction 30 mixes in the dark rows.
    EXPECT_GE(along[at], 199);
    EXPECT_LT(across[at], 150);
}

TEST(LineFilter, MatchesAPlainTranscriptionOnRandomImages) {
    std::mt19937 random(4242);
    for (int round = 0; round < 6; ++round) {
        std::vector<uint8_t> image(kWidth * kHeight);
        for (auto& p : image) p = static_cast<uint8_t>(random() & 255);
        std::vector<uint8_t> grid(kGridWidth * kGridHeight);
        // About one block in five gets no direction, and the rest take a random direction from 0
        // to 59.
        for (auto& g : grid) g = static_cast<uint8_t>(random() % 5 == 0 ? 127 : random() % 60);
        const std::vector<uint8_t> expected = referenceFilter(image, grid, kWidth, kHeight);
        kv::filterAlongLines(image.data(), grid.data(), kWidth, kHeight);
        ASSERT_EQ(image, expected) << "round " << round;
    }
}

// Widths and heights that are no multiple of four or eight, down to the
// smallest and up to the widest image the filter works on.
TEST(LineFilter, MatchesAPlainTranscriptionOnOtherSizes) {
    const struct {
        int32_t width;
        int32_t height;
    } sizes[] = {{8, 8}, {21, 14}, {37, 23}, {64, 9}, {130, 50}, {255, 17}, {256, 40}};
    std::mt19937 random(777);
    for (const auto& size : sizes) {
        std::vector<uint8_t> image(static_cast<size_t>(size.width) * size.height);
        for (auto& p : image) p = static_cast<uint8_t>(random() & 255);
        std::vector<uint8_t> grid(static_cast<size_t>(size.width / 4) * (size.height / 4));
        for (auto& g : grid) g = static_cast<uint8_t>(random() % 5 == 0 ? 127 : random() % 60);
        const std::vector<uint8_t> expected = referenceFilter(image, grid, size.width, size.height);
        kv::filterAlongLines(image.data(), grid.data(), size.width, size.height);
        ASSERT_EQ(image, expected) << size.width << " x " << size.height;
    }
}

TEST(LineFilter, BlocksWithoutDirectionKeepTheirValues) {
    std::mt19937 random(99);
    std::vector<uint8_t> image(kWidth * kHeight);
    for (auto& p : image) p = static_cast<uint8_t>(random() & 255);
    const std::vector<uint8_t> original = image;
    std::vector<uint8_t> grid = framedGrid(17);
    grid[20 * kGridWidth + 5] = 127;
    // Blocks (5,20) and (5,21) cover pixels x 20 to 23 and y 80 to 87, which the first loop
    // checks.
    grid[21 * kGridWidth + 5] = 200;  // anything from 127 up means none
    kv::filterAlongLines(image.data(), grid.data(), kWidth, kHeight);
    for (int32_t y = 80; y < 88; ++y)
        for (int32_t x = 20; x < 24; ++x) EXPECT_EQ(image[y * kWidth + x], original[y * kWidth + x]);
    // Every x here lies outside the interior, so each pixel borrows its own block row, 0 or 44,
    // which framedGrid leaves at 127.
    for (int32_t y : {0, 3, kHeight - 1})
        for (int32_t x : {0, 3, kWidth - 1}) EXPECT_EQ(image[y * kWidth + x], original[y * kWidth + x]);
}

}  // namespace
