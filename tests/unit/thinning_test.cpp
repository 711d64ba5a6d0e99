#include "algorithm/image/thinning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Image {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t at(int32_t x, int32_t y) const { return pixels[y * width + x]; }
    uint8_t& at(int32_t x, int32_t y) { return pixels[y * width + x]; }
    int32_t count() const {
        int32_t n = 0;
        for (uint8_t p : pixels) n += p != 0;
        return n;
    }
};

// '#' is ridge (1), anything else 0.
Image draw(const std::vector<const char*>& rows) {
    Image image;
    image.height = static_cast<int32_t>(rows.size());
    image.width = static_cast<int32_t>(std::strlen(rows[0]));
    for (const char* row : rows)
        for (int32_t x = 0; x < image.width; ++x) image.pixels.push_back(row[x] == '#' ? 1 : 0);
    return image;
}

Image blank(int32_t width, int32_t height) { return {std::vector<uint8_t>(width * height, 0), width, height}; }

std::string show(const Image& image) {
    std::string s = "\n";
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) s += image.at(x, y) == 1 ? '#' : (image.at(x, y) ? '?' : '.');
        s += '\n';
    }
    return s;
}

Image thinned(Image image) {
    kv::thinRidges(image.pixels.data(), image.width, image.height);
    return image;
}

Image despurred(Image image) {
    kv::removeSpurs(image.pixels.data(), image.width, image.height);
    return image;
}

TEST(Thinning, TableIsThatOfTheText) {
    // Spot checks across the table, and the codes of straight lines, which
    // are never deleted.
    const struct { int code, value; } cases[] = {
        {3, 1},   {5, 3},   {6, 2},   {7, 3},   {12, 2},  {20, 3},  {24, 1},  {48, 1},  {65, 3},  {69, 1},
        {80, 3},  {96, 2},  {133, 3}, {149, 2}, {181, 2}, {192, 2}, {193, 3}, {208, 3}, {240, 3}, {252, 1},
        {255, 0}, {17, 0},  {68, 0},  {136, 0}, {34, 0},  {0, 0},   {1, 0},   {160, 0}, {42, 0}};
    for (const auto& c : cases) EXPECT_EQ(kv::kThinningTable[c.code], c.value) << c.code;
    int total = 0;
    for (uint8_t v : kv::kThinningTable) total += v;
    EXPECT_EQ(total, 210);
}

TEST(Thinning, OnePixelLinesStayAsTheyAre) {
    const std::vector<std::vector<const char*>> drawings = {
        {"..........", "..........", "..######..", "..........", ".........."},
        {".......", "...#...", "...#...", "...#...", "...#...", "......."},
        {"........", ".#......", "..#.....", "...#....", "....#...", "........"},
        {"........", "....#...", "...#....", "..#.....", ".#......", "........"},
        {"..........", ".###......", "....#.....", ".....###..", ".........."},
    };
    for (const auto& d : drawings) {
        const Image image = draw(d);
        const Image result = thinned(image);
        EXPECT_EQ(result.pixels, image.pixels) << show(image) << show(result);
    }
}

TEST(Thinning, ThickBarsBecomeOnePixelWideAndStayConnected) {
    for (int32_t thickness = 2; thickness <= 6; ++thickness) {
        Image image = blank(30, 14);
        for (int32_t y = 3; y < 3 + thickness; ++y)
            for (int32_t x = 3; x < 27; ++x) image.at(x, y) = 1;
        const Image result = thinned(image);
        // Away from its ends every column holds exactly one ridge pixel, and
        // neighbouring columns' pixels touch.
        int32_t previous = -1;
        for (int32_t x = 6; x < 24; ++x) {
            int32_t row = -1;
            int32_t inColumn = 0;
            for (int32_t y = 0; y < image.height; ++y)
                if (result.at(x, y)) {
                    ++inColumn;
                    row = y;
                }
            ASSERT_EQ(inColumn, 1) << "thickness " << thickness << " column " << x << show(result);
            if (previous >= 0) {
                ASSERT_LE(std::abs(row - previous), 1) << show(result);
            }
            previous = row;
        }
        // Thinning what is thin changes nothing; every pixel is 0 or 1.
        EXPECT_EQ(thinned(result).pixels, result.pixels);
        for (uint8_t p : result.pixels) ASSERT_LE(p, 1);
    }
}

TEST(Thinning, BorderRowsAndColumnsAreNeitherExaminedNorChanged) {
    Image image = blank(12, 12);
    for (int32_t i = 0; i < 12; ++i) {
        image.at(i, 0) = image.at(i, 11) = 1;
        image.at(0, i) = image.at(11, i) = 1;
    }
    for (int32_t y = 4; y < 8; ++y)
        for (int32_t x = 4; x < 8; ++x) image.at(x, y) = 1;
    const Image result = thinned(image);
    for (int32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(result.at(i, 0), 1);
        EXPECT_EQ(result.at(i, 11), 1);
        EXPECT_EQ(result.at(0, i), 1);
        EXPECT_EQ(result.at(11, i), 1);
    }
    EXPECT_LT(result.count(), image.count());
}

TEST(SpurRemoval, RemovesIsolatedPixelsAndShortFragmentsOnly) {
    const struct { std::vector<const char*> drawing; bool removed; } cases[] = {
        {{".....", "..#..", "....."}, true},
        {{"......", ".##...", "......"}, true},
        {{"......", ".###..", "......"}, true},
        {{".......", ".####..", "......."}, true},
        {{"........", ".#####..", "........"}, false},
        {{".........", ".######..", "........."}, false},
        {{".....", ".#...", "..#..", "...#.", "....."}, true},
        {{"......", ".#....", "..#...", "...#..", "....#.", "......"}, true},
        {{".......", ".#.....", "..#....", "...#...", "....#..", ".....#.", "......."}, false},
        {{".....", "..#..", "..#..", "..#..", "..#..", "....."}, true},
        {{"......", ".##...", "...##.", "......"}, true},
        {{"........", ".##.....", "...###..", "........"}, false},
    };
    for (const auto& c : cases) {
        const Image image = draw(c.drawing);
        const Image result = despurred(image);
        if (c.removed) {
            EXPECT_EQ(result.count(), 0) << show(image) << show(result);
        } else {
            EXPECT_EQ(result.pixels, image.pixels) << show(image) << show(result);
        }
    }
}

TEST(SpurRemoval, ShortSpursAtAForkGoUpToTheFork) {
    // A free end whose neighbour forks: only the end goes.
    const Image stemOfTwo = draw({
        "..............",
        "......#.......",
        "......#.......",
        ".....#.#......",
        "....#...#.....",
        "...#.....#....",
        "..#.......#...",
        ".#.........#..",
        "..............",
    });
    Image expected = stemOfTwo;
    expected.at(6, 1) = 0;
    EXPECT_EQ(despurred(stemOfTwo).pixels, expected.pixels) << show(despurred(stemOfTwo));

    // A stem of three pixels down to the fork: the two above the fork go.
    Image tall = blank(14, 10);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 14; ++x) tall.at(x, y + 1) = stemOfTwo.at(x, y);
    tall.at(6, 1) = 1;  // now rows 1..3 are the stem
    Image tallExpected = tall;
    tallExpected.at(6, 1) = tallExpected.at(6, 2) = 0;
    EXPECT_EQ(despurred(tall).pixels, tallExpected.pixels) << show(despurred(tall));
}

TEST(SpurRemoval, ASpurIntoAJunctionGoesOnlyWhenItsNeighbourIsTheJunction) {
    // A line with a spur standing on it: the pixel next to the line sees three
    // line pixels (a branch).
    const auto lineWithSpur = [](int32_t length) {
        Image image = blank(20, 10);
        for (int32_t x = 2; x < 18; ++x) image.at(x, 7) = 1;
        for (int32_t k = 1; k <= length; ++k) image.at(9, 7 - k) = 1;
        return image;
    };
    // Spur of one pixel: not a free end of the scan (three neighbours); the
    // second thinning takes it away. Spur of two: the end goes, then thinning
    // takes the rest.
    for (int32_t length : {1, 2}) {
        const Image result = despurred(lineWithSpur(length));
        for (int32_t y = 1; y < 7; ++y) EXPECT_EQ(result.at(9, y), 0) << length << show(result);
        EXPECT_GE(result.count(), 16) << show(result);
    }
    // Spurs of three and four reach the branch after two or three steps and
    // stay.
    for (int32_t length : {3, 4}) {
        const Image result = despurred(lineWithSpur(length));
        for (int32_t k = 1; k <= length; ++k) EXPECT_EQ(result.at(9, 7 - k), 1) << length << show(result);
    }
}

TEST(SpurRemoval, BorderPixelsAreNeverExamined) {
    Image image = blank(10, 8);
    image.at(0, 0) = 1;          // isolated, but on the border
    image.at(4, 7) = image.at(5, 7) = 1;  // a short fragment in the bottom row
    image.at(9, 3) = 1;
    EXPECT_EQ(despurred(image).pixels, image.pixels);
}

}  // namespace
