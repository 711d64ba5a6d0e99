/*
 * Checks ridge thinning and spur removal on byte images where 1 is ridge and 0 is background.
 * Small drawn cases each pin down one behaviour. A pass-by-pass transcription of both stages
 * (referenceThin, then referenceRemoveSpurs) must match kv::thinRidges and kv::removeSpurs byte
 * for byte on random wavy images, on sizes near multiples of 64, on images holding values other
 * than 0 and 1, and on the pipeline's own intermediate images from real captures. Image is a
 * row-major byte grid that draw, blank and show build from and print as text; thinned and
 * despurred run one stage on a copy. The transcriptions use the value 3 to mark pixels while a
 * pass runs, then delete them or turn them back into ridge.
 */
#include "algorithm/image/thinning.h"

#include "algorithm/features/feature_template.h"
#include "algorithm/features/geometry.h"
#include "algorithm/image/extraction_context.h"
#include "algorithm/image/extraction_pipeline.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Pixel (x, y) sits at index y * width + x, the layout the stages under test receive through a raw
// pointer with width and height.
struct Image {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t at(int32_t x, int32_t y) const { return pixels[y * width + x]; }
    uint8_t& at(int32_t x, int32_t y) { return pixels[y * width + x]; }
    // Counts every nonzero byte, so marks and foreign values count alongside 1.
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
    // Width comes from the first row only, and each row is read for that many characters, so every
    // row must be at least as long.
    image.width = static_cast<int32_t>(std::strlen(rows[0]));
    for (const char* row : rows)
        for (int32_t x = 0; x < image.width; ++x) image.pixels.push_back(row[x] == '#' ? 1 : 0);
    return image;
}

Image blank(int32_t width, int32_t height) { return {std::vector<uint8_t>(width * height, 0), width, height}; }

std::string show(const Image& image) {
    std::string s = "\n";
    for (int32_t y = 0; y < image.height; ++y) {
        // Any value other than 0 and 1 prints as '?', so a leftover mark or foreign value stands
        // out in a failure message.
        for (int32_t x = 0; x < image.width; ++x) s += image.at(x, y) == 1 ? '#' : (image.at(x, y) ? '?' : '.');
        s += '\n';
    }
    return s;
}

// The image is taken by value, so the caller's image stays as the input for later comparison.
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
    // A code sets bit 0 for the east neighbour and goes anticlockwise (see referenceCode): 17 = 1
    // + 16 is east plus west, 68 north plus south, and 34 and 136 the two diagonals.
    for (const auto& c : cases) EXPECT_EQ(kv::kThinningTable[c.code], c.value) << c.code;
    int total = 0;
    for (uint8_t v : kv::kThinningTable) total += v;
    // Entries run from 0 to 3, and the 256 entries must add up to 210, which catches most wrong
    // entries the spot checks miss.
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
    // Horizontal, vertical, both diagonals and a stepped line, each one pixel wide, must come back
    // byte for byte.
    for (const auto& d : drawings) {
        const Image image = draw(d);
        const Image result = thinned(image);
        EXPECT_EQ(result.pixels, image.pixels) << show(image) << show(result);
    }
}

TEST(Thinning, ThickBarsBecomeOnePixelWideAndStayConnected) {
    // The bar fills rows 3 to 2 + thickness and columns 3 to 26; at thickness 6 it ends on row 8,
    // well inside the 14 rows.
    for (int32_t thickness = 2; thickness <= 6; ++thickness) {
        Image image = blank(30, 14);
        for (int32_t y = 3; y < 3 + thickness; ++y)
            for (int32_t x = 3; x < 27; ++x) image.at(x, y) = 1;
        const Image result = thinned(image);
        // Away from its ends every column holds exactly one ridge pixel, and
        // neighbouring columns' pixels touch.
        int32_t previous = -1;
        // Only columns 6 to 23 are checked, three in from each end of the bar.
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
                // Rows of neighbouring columns differ by at most 1, so the skeleton stays
                // 8-connected.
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
        // Every border pixel is set, so any change there shows.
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
    // The 4 x 4 block inside must shrink, which proves the stage did run.
    EXPECT_LT(result.count(), image.count());
}

TEST(SpurRemoval, RemovesIsolatedPixelsAndShortFragmentsOnly) {
    // Fragments of one to four pixels go and five or more stay. For four pixels in a row, the
    // transcription steps end, 2, 3, 4 and finds nothing past the fourth (count 0 at k = 4), so it
    // removes all four. A fifth pixel lets all four steps succeed and k passes 4.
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
    // (6, 2) has the end above and two legs below, so the trace from (6, 1) stops at its first
    // step from (6, 2) (k = 2) and removes k - 1 = 1 pixel. The legs' own free ends trace more
    // than four pixels and stay.
    Image expected = stemOfTwo;
    expected.at(6, 1) = 0;
    EXPECT_EQ(despurred(stemOfTwo).pixels, expected.pixels) << show(despurred(stemOfTwo));

    // A stem of three pixels down to the fork: the two above the fork go.
    Image tall = blank(14, 10);
    // Copies the drawing one row down, which moves the fork pixel to (6, 3) and leaves (6, 1) free
    // to lengthen the stem.
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 14; ++x) tall.at(x, y + 1) = stemOfTwo.at(x, y);
    tall.at(6, 1) = 1;  // now rows 1..3 are the stem
    // The trace now runs (6, 1), (6, 2), (6, 3) and stops at k = 3, removing two pixels.
    Image tallExpected = tall;
    tallExpected.at(6, 1) = tallExpected.at(6, 2) = 0;
    EXPECT_EQ(despurred(tall).pixels, tallExpected.pixels) << show(despurred(tall));
}

TEST(SpurRemoval, ASpurIntoAJunctionGoesOnlyWhenItsNeighbourIsTheJunction) {
    // A line with a spur standing on it: the pixel next to the line sees three
    // line pixels (a branch).
    const auto lineWithSpur = [](int32_t length) {
        Image image = blank(20, 10);
        // The line is row 7, columns 2 to 17; the spur stands on column 9, rows 7 - length to 6.
        for (int32_t x = 2; x < 18; ++x) image.at(x, 7) = 1;
        for (int32_t k = 1; k <= length; ++k) image.at(9, 7 - k) = 1;
        return image;
    };
    // Spur of one pixel: not a free end of the scan (three neighbours); the
    // second thinning takes it away. Spur of two: the end goes, then thinning
    // takes the rest.
    for (int32_t length : {1, 2}) {
        const Image result = despurred(lineWithSpur(length));
        // Column 9 above the line must be empty, and at least the 16 line pixels must remain.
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
    // Every set pixel is on the outermost row or column, so nothing may change.
    EXPECT_EQ(despurred(image).pixels, image.pixels);
}

// Plain transcriptions of thinning and spur removal, pass by pass over the
// whole image, to hold the stages to on larger images.
int referenceCode(const Image& image, int32_t x, int32_t y) {
    // Bit b takes neighbour (dx[b], dy[b]), with y growing downward: bit 0 east, bit 2 north (y -
    // 1), bit 4 west, bit 6 south.
    const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    const int dy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    int code = 0;
    // Any nonzero value counts as set, so marks and foreign values still count while a pass runs.
    for (int bit = 0; bit < 8; ++bit) code |= (image.at(x + dx[bit], y + dy[bit]) != 0) << bit;
    return code;
}

void referenceThin(Image& image) {
    const int32_t w = image.width, h = image.height;
    for (;;) {
        bool marked = false;
        // Marks each interior pixel that is exactly 1 and has a nonzero entry. Marks still count
        // as set, so marking one pixel changes no other pixel's code in this pass.
        for (int32_t y = 1; y < h - 1; ++y)
            for (int32_t x = 1; x < w - 1; ++x)
                if (image.at(x, y) == 1 && kv::kThinningTable[referenceCode(image, x, y)] != 0) {
                    image.at(x, y) = 3;
                    marked = true;
                }
        // With no marks the image is stable, which is how a one-pixel line comes back unchanged.
        if (!marked) return;
        // First deletion pass, row by row: a mark goes if its entry, recomputed with this pass's
        // deletions already 0, is 1 or 3. An earlier deletion can therefore keep a later mark.
        for (int32_t y = 1; y < h - 1; ++y)
            for (int32_t x = 1; x < w - 1; ++x) {
                const int t = kv::kThinningTable[referenceCode(image, x, y)];
                if (image.at(x, y) == 3 && (t == 1 || t == 3)) image.at(x, y) = 0;
            }
        // Second deletion pass, column by column, takes marks whose entry is now 2 or 3; which of
        // two touching marks survives depends on this order.
        for (int32_t x = 1; x < w - 1; ++x)
            for (int32_t y = 1; y < h - 1; ++y) {
                const int t = kv::kThinningTable[referenceCode(image, x, y)];
                if (image.at(x, y) == 3 && (t == 2 || t == 3)) image.at(x, y) = 0;
            }
        // Marks that survived both passes turn back into ridge before the next round.
        for (uint8_t& p : image.pixels)
            if (p == 3) p = 1;
    }
}

void referenceRemoveSpurs(Image& image) {
    // Built on the same buffer that the scan below marks.
    const kv::RidgeImage ridges{image.pixels.data(), image.width, image.height};
    for (int32_t y = 1; y < image.height - 1; ++y) {
        for (int32_t x = 1; x < image.width - 1; ++x) {
            if (image.at(x, y) != 1) continue;
            // s adds neighbour values rather than counting neighbours: a mark adds 3, and 2 or 255
            // add that much. Only a pixel whose single set neighbour is exactly 1 gets s == 1 and
            // counts as a free end.
            int32_t s = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    if (dx != 0 || dy != 0) s += image.at(x + dx, y + dy);
            // An isolated pixel is cleared at once, not marked.
            if (s == 0) image.at(x, y) = 0;
            if (s != 1) continue;
            kv::Point p[5];
            p[0] = {x, y};
            // p[1] is the end's one neighbour; kNoPoint stands for the missing previous point.
            p[1] = kv::traceRidgeStep(ridges, p[0], kv::kNoPoint).point();
            int32_t k = 2, c = 1;
            // Each step goes on from p[k-1] away from p[k-2], reaching p[4] at most, and stops at
            // the first step whose count is not 1.
            for (; k <= 4; ++k) {
                const kv::TraceResult step = kv::traceRidgeStep(ridges, p[k - 1], p[k - 2]);
                p[k] = step.point();
                c = step.count;
                if (c != 1) break;
            }
            // The fragment stays when all four steps had count 1 (k = 5, more than four pixels),
            // or when a count of 3 comes at k >= 3. A count of 3 at k = 2 still removes the end.
            if (k > 4 || (c == 3 && k >= 3)) continue;
            // Count 0 means the trace ran out at p[k-1], so all k pixels go. Any other count
            // leaves p[k-1], where the ridge splits, and removes p[0] to p[k-2].
            const int32_t n = c == 0 ? k : k - 1;
            // Marks stay in the image until the scan ends, so ends found later still see them as
            // neighbours.
            for (int32_t i = 0; i < n; ++i) image.at(p[i].x, p[i].y) = 3;
        }
    }
    for (uint8_t& p : image.pixels)
        if (p == 3) p = 0;
    // Thinning afterwards takes what removal leaves, such as a one-pixel stub on a line.
    referenceThin(image);
}

// Thick wavy ridges with noise, the border included.
Image ridgeLikeImage(uint32_t seed, int32_t width = 144, int32_t height = 180) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Image image = blank(width, height);
    // An angle in [0, pi) and a period of 5 to 10 pixels set the ridge direction and spacing; the
    // sine term added to t bends the ridges.
    const double angle = uniform(random) * 3.14159265;
    const double period = 5 + 5 * uniform(random);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            const double t = (x * std::cos(angle) + y * std::sin(angle) + 3 * std::sin(y / 9.0 + x / 13.0)) / period;
            const double wave = std::sin(2 * 3.14159265 * t);
            // Noise of up to 1.2 against the 0.9 threshold thickens ridges and roughens their
            // edges. Where the wave is 0, about a quarter of pixels still get set, the border
            // included.
            image.at(x, y) = wave + 1.2 * uniform(random) > 0.9 ? 1 : 0;
        }
    return image;
}

TEST(Thinning, MatchesAPlainTranscriptionOnRidgeLikeImages) {
    int32_t spursRemoved = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        const Image image = ridgeLikeImage(seed);
        Image expected = image;
        referenceThin(expected);
        const Image skeleton = thinned(image);
        ASSERT_EQ(skeleton.pixels, expected.pixels) << "seed " << seed;
        referenceRemoveSpurs(expected);
        ASSERT_EQ(despurred(skeleton).pixels, expected.pixels) << "seed " << seed;
        // expected now holds the despurred skeleton, so this counts pixels that spur removal and
        // its second thinning took away.
        spursRemoved += skeleton.count() - expected.count();
    }
    EXPECT_GT(spursRemoved, 500);  // the images do exercise spur removal
}

// Sizes around multiples of 64 columns or rows, up to the largest image the
// stages work on.
TEST(Thinning, MatchesAPlainTranscriptionOnAnyWorkingSize) {
    const struct {
        int32_t width;
        int32_t height;
    } sizes[] = {{3, 3}, {5, 4}, {63, 20}, {64, 66}, {65, 65}, {66, 130}, {127, 40}, {128, 129},
                 {129, 64}, {130, 70}, {191, 30}, {193, 193}, {255, 33}, {256, 100}, {256, 512}};
    // Each size gets its own seed, starting at 101.
    uint32_t seed = 100;
    for (const auto& size : sizes) {
        const Image image = ridgeLikeImage(++seed, size.width, size.height);
        Image expected = image;
        referenceThin(expected);
        const Image skeleton = thinned(image);
        ASSERT_EQ(skeleton.pixels, expected.pixels) << size.width << " x " << size.height;
        referenceRemoveSpurs(expected);
        ASSERT_EQ(despurred(skeleton).pixels, expected.pixels) << size.width << " x " << size.height;
    }
}

// Values other than 0 and 1 count as set for every neighbour, and are
// never marked or changed.
TEST(Thinning, OtherValuesStayAndCountAsSet) {
    for (uint32_t seed = 200; seed < 204; ++seed) {
        Image image = ridgeLikeImage(seed, 130, 70);
        std::mt19937 random(seed);
        for (uint8_t& p : image.pixels)
            if (p == 1 && random() % 7 == 0) p = random() % 2 ? 2 : 255;
        Image expected = image;
        referenceThin(expected);
        const Image skeleton = thinned(image);
        ASSERT_EQ(skeleton.pixels, expected.pixels) << "seed " << seed;
        // Every foreign value must come through thinning unchanged.
        for (size_t i = 0; i < image.pixels.size(); ++i) {
            if (image.pixels[i] > 1) {
                ASSERT_EQ(skeleton.pixels[i], image.pixels[i]);
            }
        }
        referenceRemoveSpurs(expected);
        ASSERT_EQ(despurred(skeleton).pixels, expected.pixels) << "seed " << seed;
    }
}

// Both stages on the images every real capture hands them in the pipeline.
TEST(Thinning, MatchesAPlainTranscriptionOnEveryRealCapture) {
    KV_SKIP_WITHOUT_DATA();
    // Copies the working image after each named step; a repeated step name keeps the last copy.
    struct Inputs : kv::PipelineObserver {
        std::map<std::string, Image> after;
        void afterStep(const char* stepName, const kv::ExtractionContext& context) override {
            after[stepName] = {std::vector<uint8_t>(context.image, context.image + context.width * context.height),
                               context.width, context.height};
        }
    };
    int32_t compared = 0;
    for (const std::string& path : kvtest::capturedImagePaths()) {
        const auto captured = kvtest::readPgm(path);
        ASSERT_TRUE(captured && captured->pixels.size() == kv::kCapturedImageBytes) << path;
        Inputs inputs;
        std::vector<uint8_t> templateBytes(kv::kTemplateBytes);
        kv::extractFeatures(captured->pixels.data(), templateBytes.data(), &inputs);
        // The image after the masked step is used as thinning's input, and the image after the
        // thinned step as spur removal's input.
        const auto masked = inputs.after.find("masked");
        const auto skeleton = inputs.after.find("thinned");
        // A capture whose run lacks either step is skipped; the final check demands at least one
        // comparison.
        if (masked == inputs.after.end() || skeleton == inputs.after.end()) continue;
        Image expected = masked->second;
        referenceThin(expected);
        ASSERT_EQ(thinned(masked->second).pixels, expected.pixels) << path;
        expected = skeleton->second;
        referenceRemoveSpurs(expected);
        ASSERT_EQ(despurred(skeleton->second).pixels, expected.pixels) << path;
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

TEST(Thinning, ImagesBeyondTheWorkingSizeAreLeftAlone) {
    Image wide = blank(300, 10);
    Image tall = blank(10, 600);
    // 300 columns or 600 rows lie beyond what either stage works on, so block and dot must come
    // back untouched.
    for (Image* image : {&wide, &tall}) {
        for (int32_t y = 2; y < 6; ++y)
            for (int32_t x = 2; x < 7; ++x) image->at(x, y) = 1;
        image->at(8, 8) = 1;
        EXPECT_EQ(thinned(*image).pixels, image->pixels);
        EXPECT_EQ(despurred(*image).pixels, image->pixels);
    }
}

}  // namespace
