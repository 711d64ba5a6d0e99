/*
 * Tests orientation estimation, direction conversion and smoothing of a block grid against plain
 * transcriptions and hand-worked cases. estimateOrientation writes one byte per 4 x 4 block, and
 * each block is compared with referenceCode, which sums the window differences directly.
 * smoothOrientation is compared with referenceSmoothed, which averages direction vectors over 5 x
 * 5 blocks. Codes run from 0 to 119 in steps of 1.5 degrees, and the modes 60, 15 and 8 turn them
 * into halved codes or sector numbers. Images are drawn from formulas, striped with seeded noise,
 * or taken from captured files when test data is present.
 */
#include "algorithm/image/orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "algorithm/features/geometry.h"
#include "algorithm/image/analysis_grid.h"
#include "support/test_data.h"

namespace {

using kv::kNoDirection;

// Grey image stored row by row; at does no bounds check, so callers keep x and y inside.
struct Image {
    int width;
    int height;
    std::vector<uint8_t> pixels;
    int at(int x, int y) const { return pixels[y * width + x]; }
};

Image drawImage(int width, int height, const std::function<int(int x, int y)>& value) {
    Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.pixels[y * width + x] = static_cast<uint8_t>(value(x, y));
    return image;
}

// Stripes with a period of 5 to 11 pixels across the direction (ax, ay), plus noise of -30 to +30
// clamped to 0..255. The lambda shares rng, and drawImage visits pixels row by row, so one seed
// always gives the same image.
Image randomImage(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    // Mostly smooth with noise, so that every pair and base turns up.
    const int period = 5 + static_cast<int>(rng() % 7);
    // Each component is in -2..2; seed 7 gives ax = 7 % 5 - 2 = 0 and ay = 1 - 2 = -1, that is,
    // horizontal stripes.
    const int ax = static_cast<int>(seed % 5) - 2, ay = static_cast<int>(seed / 5 % 5) - 2;
    return drawImage(width, height, [&](int x, int y) {
        const int ridge = ((x * ax + y * ay + 10000) / period) % 2 ? 180 : 60;
        return std::clamp(ridge + static_cast<int>(rng() % 61) - 30, 0, 255);
    });
}

// The code of one window from plainly summed differences.
int referenceCode(const Image& image, int cx, int cy, int r) {
    // Sums of |p - neighbour| to the left, upper left, above and lower left over the (2r - 1)
    // square centred on (cx, cy). Pixels on the one-pixel image border are skipped so that every
    // neighbour exists.
    int64_t l = 0, ul = 0, u = 0, ll = 0;
    for (int y = cy - r + 1; y <= cy + r - 1; ++y) {
        for (int x = cx - r + 1; x <= cx + r - 1; ++x) {
            if (x < 1 || y < 1 || x > image.width - 2 || y > image.height - 2) continue;
            const int p = image.at(x, y);
            l += std::abs(p - image.at(x - 1, y));
            ul += std::abs(p - image.at(x - 1, y - 1));
            u += std::abs(p - image.at(x, y - 1));
            ll += std::abs(p - image.at(x - 1, y + 1));
        }
    }
    // The two diagonal sums are scaled by 827/1000 before any comparison.
    const int64_t L = l, UL = 827 * ul / 1000, U = u, LL = 827 * ll / 1000;
    const int64_t m = std::max({L, UL, U, LL}), s = L + UL + U + LL;
    // Each entry adds two adjacent directions, and the smallest picks the base. For example, a
    // smallest U + LL picks 75. On a tie the earlier entry stays, because the test is strict.
    const int64_t sums[4] = {UL + U, U + LL, LL + L, L + UL};
    const int bases[4] = {45, 75, 105, 15};
    int choice = 0;
    for (int i = 1; i < 4; ++i)
        if (sums[i] < sums[choice]) choice = i;
    const int64_t numerators[4] = {3 * (LL - L) - UL + U, 3 * (L - UL) - U + LL, 3 * (UL - U) - LL + L,
                                   3 * (U - LL) - L + UL};
    // Since m is the largest of the four sums, s - 4m is never positive, and it is zero only when
    // all four are equal. A flat window with every sum zero is such a case and yields
    // kNoDirection.
    const int64_t denominator = s - 4 * m;
    if (denominator == 0) return kNoDirection;
    const int64_t code = bases[choice] + (15 * numerators[choice]) / denominator;
    // A code of 120 is the same direction as 0.
    return code == 120 ? 0 : static_cast<int>(code);
}

// Codes from estimateOrientation with every block to be measured.
std::vector<uint8_t> estimate(const Image& image, int window, uint8_t fill = 1, int steps = 120) {
    std::vector<uint8_t> grid(static_cast<size_t>(image.width / 4) * (image.height / 4), fill);
    kv::estimateOrientation(image.pixels.data(), image.width, image.height, grid.data(), window, steps);
    return grid;
}

void expectMatchesPlainSums(const Image& image, int window, const std::string& what) {
    // The test expects estimateOrientation to clamp the window the same way: -3 acts as 2 (a 3 x 3
    // window) and 40 acts as 13.
    const int r = std::clamp(window, 2, 13);
    const std::vector<uint8_t> grid = estimate(image, window);
    const int gw = image.width / 4, gh = image.height / 4;
    // Block (bx, by) is centred on pixel (4bx + 1, 4by + 1).
    for (int by = 0; by < gh; ++by)
        for (int bx = 0; bx < gw; ++bx)
            ASSERT_EQ(grid[by * gw + bx], referenceCode(image, 4 * bx + 1, 4 * by + 1, r))
                << what << " window " << window << " block " << bx << "," << by;
}

TEST(Orientation, RunningSumsEqualPlainWindowSums) {
    // The sizes include a single block (4 x 4), odd sizes whose last columns or rows belong to no
    // block, and long thin images. Windows -3 and 40 exercise the clamping. The seed advances so
    // that each pair of size and window gets its own image.
    const struct { int width, height; } sizes[] = {{144, 180}, {4, 4}, {8, 12}, {23, 17}, {61, 9}, {9, 61}, {1100, 24}};
    uint32_t seed = 1;
    for (const auto& size : sizes) {
        for (int window : {-3, 2, 3, 6, 13, 40}) {
            const Image image = randomImage(size.width, size.height, seed++);
            expectMatchesPlainSums(image, window,
                                   std::to_string(size.width) + "x" + std::to_string(size.height));
        }
    }
}

TEST(Orientation, RunningSumsEqualPlainWindowSumsOnCapturedImages) {
    KV_SKIP_WITHOUT_DATA();
    const std::vector<std::string> paths = kvtest::capturedImagePaths();
    // Every 25th captured image is prepared and resampled as the library does, then checked with
    // windows 6 and 13.
    for (size_t i = 0; i < paths.size(); i += 25) {
        const auto pgm = kvtest::readPgm(paths[i]);
        ASSERT_TRUE(pgm) << paths[i];
        std::vector<uint8_t> work(kv::kWorkBufferBytes);
        kv::prepareWorkBuffer(work.data(), pgm->pixels.data());
        kv::resampleToAnalysisGrid(work.data());
        // The analysis image is the first kAnalysisImageBytes of the work buffer after resampling.
        const Image analysis{kv::kAnalysisWidth, kv::kAnalysisHeight,
                             std::vector<uint8_t>(work.begin(), work.begin() + kv::kAnalysisImageBytes)};
        for (int window : {6, 13}) expectMatchesPlainSums(analysis, window, paths[i]);
    }
}

// One period of a ridge profile, symmetric about 0 and 4, so that every
// block centre (4bx + 1, 4by + 1) sees the same profile on both sides.
int profile(int k) {
    static const int values[8] = {228, 199, 128, 57, 28, 57, 128, 199};
    // The double modulo keeps the index in 0..7 for negative k; for example, k = -3 gives 5. With
    // a period of 8, profile(y - 1) at a centre y = 4by + 1 reads index 4by mod 8, which is always
    // 0 or 4.
    return values[((k % 8) + 8) % 8];
}

TEST(Orientation, SyntheticRidgesGiveTheirDirection) {
    const struct {
        const char* name;
        std::function<int(int, int)> ridges;
        int code;
    } cases[] = {
        {"along the rows", [](int, int y) { return profile(y - 1); }, 0},
        {"along the upper-left diagonal", [](int x, int y) { return profile(x - y); }, 30},
        {"along the columns", [](int x, int) { return profile(x - 1); }, 60},
        {"along the lower-left diagonal", [](int x, int y) { return profile(x + y - 2); }, 90},
    };
    // At 1.5 degrees per code, codes 0, 30, 60 and 90 are 0, 45, 90 and 135 degrees. Blocks 4..19
    // have centres 17..77; window 13 spans 12 pixels each side, and with neighbours it reads
    // pixels 4..90 of the 96 x 96 image.
    for (const auto& c : cases) {
        const Image image = drawImage(96, 96, c.ridges);
        for (int window : {6, 13}) {
            const std::vector<uint8_t> grid = estimate(image, window);
            // Blocks whose window lies wholly inside the image.
            for (int by = 4; by < 20; ++by)
                for (int bx = 4; bx < 20; ++bx)
                    ASSERT_EQ(grid[by * 24 + bx], c.code) << c.name << " window " << window << " block " << bx << "," << by;
        }
    }
}

TEST(Orientation, FlatPatchHasNoDirection) {
    // The patch 20..43 holds 90 everywhere, while outside it the value changes with both x and y.
    const Image image = drawImage(64, 64, [](int x, int y) { return (x >= 20 && x < 44 && y >= 20 && y < 44) ? 90 : (x * 7 + y * 3) % 200; });
    const std::vector<uint8_t> grid = estimate(image, 2);  // 3 x 3 windows
    // Centres 25..37 with a 3 x 3 window and its neighbours read only pixels 24..38 in each axis,
    // all inside the patch, so every sum is zero. Block 2, centred on 9, lies in the varying part.
    for (int b = 6; b <= 9; ++b) EXPECT_EQ(grid[b * 16 + b], kNoDirection) << b;
    EXPECT_NE(grid[2 * 16 + 2], kNoDirection);
}

TEST(Orientation, UnmeasuredBlocksDependOnTheStepCount) {
    const Image image = randomImage(40, 40, 99);
    // A 40 x 40 image has 10 x 10 blocks. Blocks marked 5 are measured; those holding 0 or
    // kNoDirection are not.
    std::vector<uint8_t> marks(100, 5);
    marks[0] = 0;
    marks[11] = kNoDirection;
    marks[55] = 0;
    for (int steps : {59, 60, 120}) {
        std::vector<uint8_t> grid = marks;
        kv::estimateOrientation(image.pixels.data(), 40, 40, grid.data(), 6, steps);
        const std::vector<uint8_t> measured = estimate(image, 6);
        for (int i = 0; i < 100; ++i) {
            if (marks[i] == 0 || marks[i] == kNoDirection) {
                // The test expects unmeasured blocks to become kNoDirection once steps reach 60
                // and to keep their mark at 59.
                EXPECT_EQ(grid[i], steps >= 60 ? kNoDirection : marks[i]) << steps << " block " << i;
            } else {
                EXPECT_EQ(grid[i], measured[i]) << steps << " block " << i;
            }
        }
    }
}

TEST(Orientation, ConversionTables) {
    // Mode 60 halves the code (119 gives 59) and keeps 127. Modes 15 and 8 follow the sector forms
    // of referenceSmoothed, with the top sector folded to 1 and 127 turned into 0. For example,
    // mode 15 code 9 gives 111 / 8 + 1 = 14, and mode 8 code 23 gives 104 / 15 + 1 = 7.
    const struct { int mode, code, converted; } cases[] = {
        {60, 0, 0},   {60, 1, 0},    {60, 59, 29},  {60, 119, 59}, {60, 127, 127},
        {15, 0, 1},   {15, 1, 15},   {15, 8, 15},   {15, 9, 14},   {15, 112, 2},  {15, 113, 1}, {15, 119, 1},
        {15, 127, 0}, {8, 0, 1},     {8, 7, 1},     {8, 8, 8},     {8, 22, 8},    {8, 23, 7},   {8, 112, 2},
        {8, 113, 1},  {8, 119, 1},   {8, 127, 0},
    };
    for (const auto& c : cases) {
        uint8_t v = static_cast<uint8_t>(c.code);
        kv::convertDirections(&v, 1, 1, c.mode);
        EXPECT_EQ(v, c.converted) << "mode " << c.mode << " code " << c.code;
    }
    // Every code of a grid is converted, and mode 8 has no sector 9, mode 15 none of 16.
    std::vector<uint8_t> all(120);
    // Every code from 0 to 119 is laid out as a 12 x 10 grid.
    for (int i = 0; i < 120; ++i) all[i] = static_cast<uint8_t>(i);
    for (int mode : {15, 8}) {
        std::vector<uint8_t> grid = all;
        kv::convertDirections(grid.data(), 12, 10, mode);
        for (int i = 0; i < 120; ++i) EXPECT_TRUE(grid[i] >= 1 && grid[i] <= mode) << mode << " " << i;
    }
}

// Takes the grid by value so that the caller's grid is left unchanged.
std::vector<uint8_t> smoothed(std::vector<uint8_t> grid, int gw, int gh, int mode) {
    kv::smoothOrientation(grid.data(), gw, gh, mode);
    return grid;
}

TEST(Orientation, SmoothingOfAUniformFieldKeepsItsDirection) {
    const struct { int code, mode, result; } cases[] = {
        {40, 60, 20}, {40, 15, 11}, {40, 8, 6}, {0, 60, 0}, {60, 60, 30}, {90, 60, 45}, {0, 15, 1}, {0, 8, 1},
    };
    for (const auto& c : cases) {
        // In a uniform field each mean equals the block's own vector, so only the conversion
        // shows. Code 40 gives (120 - 40) / 8 + 1 = 11 in mode 15 and (127 - 40) / 15 + 1 = 6 in
        // mode 8.
        const std::vector<uint8_t> grid = smoothed(std::vector<uint8_t>(36 * 45, static_cast<uint8_t>(c.code)), 36, 45, c.mode);
        for (size_t i = 0; i < grid.size(); ++i)
            ASSERT_EQ(grid[i], c.result) << "code " << c.code << " mode " << c.mode << " block " << i;
    }
}

TEST(Orientation, SmoothingLeavesTheTwoOuterRingsWithTheirOwnVector) {
    // The two outer rings hold code 0 and the rest holds 60. Blocks on ring 4 or deeper see only
    // code 60 in their 5 x 5 neighbourhood and give 30 in mode 60.
    constexpr int gw = 12, gh = 14;
    std::vector<uint8_t> grid(gw * gh);
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x)
            grid[y * gw + x] = (x < 2 || y < 2 || x >= gw - 2 || y >= gh - 2) ? 0 : 60;
    const std::vector<uint8_t> out = smoothed(grid, gw, gh, 60);
    for (int y = 0; y < gh; ++y) {
        for (int x = 0; x < gw; ++x) {
            const int ring = std::min({x, y, gw - 1 - x, gh - 1 - y});
            if (ring < 2) {
                EXPECT_EQ(out[y * gw + x], 0) << x << "," << y;
            } else if (ring >= 4) {
                EXPECT_EQ(out[y * gw + x], 30) << x << "," << y;
            }
        }
    }
    // Block (2, 2) averages 16 vectors (-100, 0) and 9 vectors (0, 100), all
    // taken before smoothing: (-64, 36), about 150 degrees, code 100.
    EXPECT_EQ(out[2 * gw + 2], 50);
    // The opposite corner of the inner area mirrors block (2, 2) and gives the same result.
    EXPECT_EQ(out[(gh - 3) * gw + (gw - 3)], 50);
}

// Smoothing as defined: vectors from floor(100 sin a) and floor(100 cos a),
// plain means over the 5 x 5 blocks that hold one, the angle of the mean.
std::vector<uint8_t> referenceSmoothed(const std::vector<uint8_t>& grid, int gw, int gh, int mode) {
    static const int kSine[91] = {
        0,  1,  3,  5,  6,  8,  10, 12, 13, 15, 17, 19, 20, 22, 24, 25, 27, 29, 30, 32, 34, 35, 37,
        39, 40, 42, 43, 45, 46, 48, 50, 51, 52, 54, 55, 57, 58, 60, 61, 62, 64, 65, 66, 68, 69, 70,
        71, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 89, 90, 91, 92, 92,
        93, 93, 94, 95, 95, 96, 96, 97, 97, 97, 98, 98, 98, 99, 99, 99, 99, 99, 99, 99, 99, 100};
    // Reduces any angle to 0..359 and uses the quadrant symmetries of sine, so that -30, for
    // example, becomes 330 and reads -kSine[30].
    auto sine = [](int a) {
        a = ((a % 360) + 360) % 360;
        return a <= 90 ? kSine[a] : a <= 180 ? kSine[180 - a] : a <= 270 ? -kSine[a - 180] : -kSine[360 - a];
    };
    const int n = gw * gh;
    std::vector<int> xs(n, -1), ys(n, -1);
    for (int i = 0; i < n; ++i) {
        if (grid[i] == kNoDirection) continue;
        // a is the code in degrees, at 1.5 per code. Angles below 90 take the opposite vector, so
        // every vector has an x part of at most 0 and directions near 0 and near 180 degrees do
        // not cancel. Both parts are stored plus 100, so they lie in 0..200 and -1 can mark a
        // block without direction.
        const int a = 3 * grid[i] / 2, sign = a < 90 ? -1 : 1;
        xs[i] = 100 + sign * sine(90 - a);
        ys[i] = 100 + sign * sine(a);
    }
    std::vector<uint8_t> out(n);
    for (int y = 0; y < gh; ++y) {
        for (int x = 0; x < gw; ++x) {
            const int i = y * gw + x;
            int vx = xs[i], vy = ys[i];
            // Only blocks that have a direction and lie at least two blocks from every edge are
            // averaged. count is at least 1 because the centre counts itself, and the divisions
            // floor because the sums are never negative.
            if (vx >= 0 && x >= 2 && y >= 2 && x < gw - 2 && y < gh - 2) {
                int sx = 0, sy = 0, count = 0;
                for (int v = y - 2; v <= y + 2; ++v)
                    for (int u = x - 2; u <= x + 2; ++u)
                        if (xs[v * gw + u] >= 0) {
                            sx += xs[v * gw + u];
                            sy += ys[v * gw + u];
                            ++count;
                        }
                vx = sx / count;
                vy = sy / count;
            }
            // A block without direction gives 0 in modes 15 and 8, and kNoDirection in mode 60.
            if (vx < 0) {
                out[i] = mode < 60 ? 0 : kNoDirection;
                continue;
            }
            int angle = 90;
            // An x part of zero is taken as 90 degrees without calling approxAtan. Negative angles
            // are shifted by 180, and % 120 turns an angle of 180 into code 0.
            if (vx != 100) angle = kv::approxAtan(vy - 100, vx - 100);
            if (angle < 0) angle += 180;
            const int code = angle * 120 / 180 % 120;
            // For example, code 100 gives (20 / 8) + 1 = 3 in mode 15 and (27 / 15) + 1 = 2 in
            // mode 8.
            const int sector15 = (120 - code) / 8 + 1, sector8 = (127 - code) / 15 + 1;
            out[i] = static_cast<uint8_t>(mode == 60   ? code / 2
                                          : mode == 15 ? (sector15 >= 16 ? 1 : sector15)
                                                       : (sector8 >= 9 ? 1 : sector8));
        }
    }
    return out;
}

TEST(Orientation, SmoothingMatchesAPlainTranscriptionOnRandomGrids) {
    // Grids narrower or shorter than 5 blocks, down to 1 x 1, have no block to average, so they
    // test conversion alone.
    const struct { int gw, gh; } sizes[] = {{36, 45}, {5, 5}, {7, 4}, {4, 9}, {13, 6}, {1, 1}};
    std::mt19937 rng(5150);
    for (const auto& size : sizes) {
        for (int mode : {60, 15, 8}) {
            std::vector<uint8_t> grid(static_cast<size_t>(size.gw) * size.gh);
            // Codes drifting slowly, with holes of no direction.
            int code = static_cast<int>(rng() % 120);
            for (auto& g : grid) {
                // Codes drift by -4..+4 per block in row order, wrapping modulo 120, and about one
                // block in six gets no direction.
                code = (code + 120 + static_cast<int>(rng() % 9) - 4) % 120;
                g = rng() % 6 == 0 ? kNoDirection : static_cast<uint8_t>(code);
            }
            EXPECT_EQ(smoothed(grid, size.gw, size.gh, mode), referenceSmoothed(grid, size.gw, size.gh, mode))
                << size.gw << "x" << size.gh << " mode " << mode;
        }
    }
}

TEST(Orientation, BlocksWithoutDirectionStayOutOfTheMeans) {
    constexpr int gw = 10, gh = 10;
    std::vector<uint8_t> grid(gw * gh, 20);
    // Every other block holds code 20, so the means keep that code only if the holes stay out of
    // them; the holes themselves become kNoDirection in mode 60 and 0 in mode 15.
    for (int i : {22, 23, 34, 45, 46, 47, 56, 77}) grid[i] = kNoDirection;
    const std::vector<uint8_t> sixty = smoothed(grid, gw, gh, 60);
    const std::vector<uint8_t> fifteen = smoothed(grid, gw, gh, 15);
    for (int i = 0; i < gw * gh; ++i) {
        if (grid[i] == kNoDirection) {
            EXPECT_EQ(sixty[i], kNoDirection) << i;
            EXPECT_EQ(fifteen[i], 0) << i;
        } else {
            EXPECT_EQ(sixty[i], 10) << i;
            EXPECT_EQ(fifteen[i], 13) << i;  // ((120 - 20) >> 3) + 1
        }
    }
}

}  // namespace
