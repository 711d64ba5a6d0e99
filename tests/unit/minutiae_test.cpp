#include "algorithm/features/minutiae.h"

#include "support/skeleton.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using kv::Point;
using kvtest::Skeleton;

struct Found {
    int32_t x;
    int32_t y;
    int32_t type;
    friend bool operator==(const Found&, const Found&) = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "(" << f.x << "," << f.y << " type " << f.type << ")";
}

kv::DetectionResult detect(Skeleton& skeleton) {
    kv::DetectionResult result;
    kv::detectMinutiae(skeleton.context(), result);
    return result;
}

std::vector<Found> found(const kv::DetectionResult& result) {
    std::vector<Found> list;
    for (int32_t i = 0; i < result.count; ++i)
        list.push_back({result.minutiae[i].x, result.minutiae[i].y, result.minutiae[i].type});
    return list;
}

bool contains(const kv::DetectionResult& result, int32_t x, int32_t y) {
    for (const Found& f : found(result))
        if (f.x == x && f.y == y) return true;
    return false;
}

// A fork whose branches leave the fork pixel (x, y) north-west and north-east
// and then run straight up side by side; the stem runs straight down.
void drawUpFork(Skeleton& s, int32_t x, int32_t y, int32_t westLength, int32_t eastLength, int32_t stemLength) {
    s.set(x, y);
    s.verticalLine(x - 1, y - westLength, westLength);
    s.verticalLine(x + 1, y - eastLength, eastLength);
    s.verticalLine(x, y + 1, stemLength);
}

TEST(ClassifyRidgePixel, CountsAndShapesOfTheNeighbourhood) {
    const struct {
        const char* name;
        const char* rows[3];
        int32_t expected;
    } cases[] = {
        {"isolated", {"...", ".#.", "..."}, -1},
        {"ending", {"#..", ".#.", "..."}, 1},
        {"line", {"...", "###", "..."}, 0},
        {"fork Y", {"#.#", ".#.", ".#."}, 2},
        {"fork T", {"...", "###", ".#."}, 2},
        {"north, north-east and south", {".##", ".#.", ".#."}, 0},
        {"west, south and south-east", {"...", "##.", ".##"}, 0},
        {"east with south-east, and west", {"...", "###", "..#"}, 0},
        {"crossing", {"#.#", ".#.", "#.#"}, 3},
        {"blob", {"###", "##.", "..."}, 3},
    };
    for (const auto& c : cases) {
        Skeleton s(5, 5);
        s.draw(1, 1, {c.rows[0], c.rows[1], c.rows[2]});
        EXPECT_EQ(kv::classifyRidgePixel(s.ridgeImage(), 2, 2), c.expected) << c.name;
    }
}

TEST(IsWellInside, MarginAndTheNineBlocksAround) {
    Skeleton s;
    s.setBackgroundBlock(10, 10);  // pixels 40..43 x 40..43
    const struct { int32_t x, y, expected; } cases[] = {
        {4, 4, 1},   {3, 4, 0},   {4, 3, 0},   {139, 175, 1}, {140, 175, 0}, {139, 176, 0},
        {44, 44, 0}, {47, 47, 0}, {48, 48, 1}, {39, 39, 0},   {35, 35, 1},   {44, 48, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::isWellInside(s.width, s.height, c.x, c.y, 4, s.blockMap.data()), c.expected)
            << c.x << "," << c.y;

    // A size that is not whole blocks: the blocks beyond the grid hold no finger.
    Skeleton odd(13, 20);
    EXPECT_EQ(kv::isWellInside(13, 20, 8, 8, 4, odd.blockMap.data()), 0);
    EXPECT_EQ(kv::isWellInside(13, 20, 7, 8, 4, odd.blockMap.data()), 1);
}

TEST(ForkTriangle, TheForkingBranchesMustRunCloseTogether) {
    const struct {
        Point a, b, c;
        bool accepted;
    } cases[] = {
        {{0, 0}, {6, 0}, {3, 6}, false},   // 6, 6, 6: m = 6 > 12 / 4 + 2
        {{0, 0}, {5, 0}, {2, 6}, true},    // 5, 6, 6: m = 5 = 12 / 4 + 2
        {{0, 0}, {2, 0}, {4, 7}, true},    // 2, 7, 8
        {{0, 0}, {1, 0}, {3, 8}, false},   // 1, 8, 8: m < 2
        {{4, 7}, {0, 0}, {2, 0}, true},    // order does not matter
        {{-4, -4}, {4, -4}, {0, 4}, false} // the symmetric star: 8, 8, 8
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::forkTriangleAccepted(c.a, c.b, c.c), c.accepted)
            << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y << " " << c.c.x << "," << c.c.y;
}

TEST(DetectMinutiae, NothingToFind) {
    Skeleton blank;
    const kv::DetectionResult empty = detect(blank);
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.quality, 0);

    // Eight rows leave no row to scan.
    Skeleton flat(40, 8);
    flat.horizontalLine(5, 4, 20);
    const kv::DetectionResult none = detect(flat);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.quality, 0);
}

TEST(DetectMinutiae, AnEndingNeedsFivePlainPixelsBehindIt) {
    Skeleton valid;
    valid.horizontalLine(40, 50, 6);  // each end has five pixels behind it
    EXPECT_EQ(found(detect(valid)), (std::vector<Found>{{40, 50, 1}, {45, 50, 1}}));
    EXPECT_EQ(detect(valid).quality, 100);

    Skeleton tooShort;
    tooShort.horizontalLine(40, 50, 5);  // four behind each end
    const kv::DetectionResult result = detect(tooShort);
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(result.quality, 0);
}

TEST(DetectMinutiae, ARejectedEndingTakesCandidatesWithinDistanceThree) {
    // The short ridge 40..44 on row 50 is refused at both ends; a long ridge
    // starting at (x, y) loses its start when that lies within distance 3.
    const struct {
        int32_t x, y;
        bool startKept;
    } cases[] = {{40, 53, false}, {47, 50, false}, {45, 53, true}, {41, 53, true}, {48, 50, true}};
    for (const auto& c : cases) {
        Skeleton s;
        s.horizontalLine(40, 50, 5);
        s.horizontalLine(c.x, c.y, 21);
        const kv::DetectionResult result = detect(s);
        EXPECT_EQ(contains(result, c.x, c.y), c.startKept) << c.x << "," << c.y;
        EXPECT_TRUE(contains(result, c.x + 20, c.y)) << c.x << "," << c.y;
        EXPECT_EQ(result.quality, c.startKept ? 50 : 25) << c.x << "," << c.y;
    }
}

TEST(DetectMinutiae, EndingsNearTheBackgroundAreBorderEndings) {
    Skeleton s;
    s.setBackgroundBlock(10, 10);
    s.horizontalLine(45, 46, 16);  // (45, 46) sees block (10, 10): a border ending
    s.horizontalLine(45, 49, 16);  // (45, 49) is inside, but 3 from the border ending
    const kv::DetectionResult result = detect(s);
    EXPECT_EQ(found(result), (std::vector<Found>{{60, 46, 1}, {60, 49, 1}}));
    EXPECT_EQ(result.quality, 66);  // 2 of 3 candidates; the border ending is none

    s.blockMap.assign(s.blockMap.size(), 1);
    EXPECT_EQ(detect(s).count, 4);
}

TEST(DetectMinutiae, BorderEndingsBeyondTwoHundredAreIgnored) {
    Skeleton s;
    for (int32_t by = 0; by < 45; ++by)
        for (int32_t bx = 0; bx < 3; ++bx) s.setBackgroundBlock(bx, by);
    // Six border endings on each of rows 4, 6, .., 70: the 201st is (8, 70).
    for (int32_t y = 4; y <= 70; y += 2)
        for (int32_t x : {4, 8, 12}) s.horizontalLine(x, y, 2);
    // Both starts lie 3 from the border ending (13, y); only the one of row
    // 68 was recorded.
    s.horizontalLine(16, 68, 15);
    s.horizontalLine(16, 70, 15);
    const kv::DetectionResult result = detect(s);
    EXPECT_EQ(found(result), (std::vector<Found>{{30, 68, 1}, {16, 70, 1}, {30, 70, 1}}));
    EXPECT_EQ(result.quality, 75);

    // Only border endings, far more than there is room for.
    Skeleton border;
    border.blockMap.assign(border.blockMap.size(), 0);
    for (int32_t y = 4; y <= 175; y += 2)
        for (int32_t x = 4; x + 1 <= 139; x += 3) border.horizontalLine(x, y, 2);
    const kv::DetectionResult none = detect(border);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.quality, 0);
}

TEST(DetectMinutiae, TheScanStopsAtTwoHundredCandidates) {
    // Rows of 17 ridges: the first 100 in scan order are long enough (200
    // valid endings), the 70 after them too short. Were they scanned, the
    // quality would be 200 of 340.
    // The next pixel after the 200th candidate (121, 24) is (124, 24), an
    // ending near the background: not recorded either, or (121, 24), 3 away,
    // would go.
    Skeleton s;
    s.setBackgroundBlock(32, 7);
    int32_t ridge = 0;
    for (int32_t y = 4; y <= 40; y += 4)
        for (int32_t x = 4; x <= 132; x += 8) s.horizontalLine(x, y, ridge++ < 100 ? 6 : 3);
    ASSERT_EQ(kv::isWellInside(s.width, s.height, 124, 24, 4, s.blockMap.data()), 0);
    ASSERT_EQ(kv::isWellInside(s.width, s.height, 121, 24, 4, s.blockMap.data()), 1);
    const kv::DetectionResult result = detect(s);
    EXPECT_EQ(result.quality, 100);
    EXPECT_EQ(result.count, 50);
}

TEST(DetectMinutiae, QualityIsTheShareOfCandidatesThatSurvive) {
    Skeleton s;
    for (int32_t i = 0; i < 6; ++i) s.horizontalLine(8 + 20 * i, 10, 10);  // 12 valid endings
    for (int32_t i = 0; i < 9; ++i) s.horizontalLine(8 + 12 * i, 20, 3);   // 18 refused
    const kv::DetectionResult result = detect(s);
    EXPECT_EQ(result.count, 12);
    EXPECT_EQ(result.quality, 40);
}

TEST(DetectMinutiae, AForkIsAcceptedAndPointsFromItsStemIntoTheFork) {
    Skeleton up;
    drawUpFork(up, 70, 90, 7, 7, 7);
    const kv::DetectionResult upResult = detect(up);
    ASSERT_EQ(found(upResult), (std::vector<Found>{{69, 83, 1}, {71, 83, 1}, {70, 90, 2}, {70, 97, 1}}));
    EXPECT_EQ(upResult.minutiae[2].direction, 270);
    EXPECT_EQ(upResult.quality, 100);
    EXPECT_EQ(kv::bifurcationDirection(up.ridgeImage(), 70, 90), 270);

    // The same fork upside down: stem above, branches below.
    Skeleton down;
    down.verticalLine(70, 83, 7);
    down.set(70, 90);
    down.verticalLine(69, 91, 7);
    down.verticalLine(71, 91, 7);
    const kv::DetectionResult downResult = detect(down);
    ASSERT_EQ(found(downResult), (std::vector<Found>{{70, 83, 1}, {70, 90, 2}, {69, 97, 1}, {71, 97, 1}}));
    EXPECT_EQ(downResult.minutiae[1].direction, 90);
}

TEST(DetectMinutiae, ASymmetricStarIsRefusedAndTakesItsEndingsWithIt) {
    // Fourth points 8, 8 and 8 apart; every ending's ridge runs into the
    // refused fork within eight steps.
    Skeleton s;
    s.set(70, 90);
    for (int32_t i = 1; i <= 7; ++i) {
        s.set(70 - i, 90 - i);
        s.set(70 + i, 90 - i);
        s.set(70, 90 + i);
    }
    const kv::DetectionResult result = detect(s);
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(result.quality, 0);

    // The shape test needs only the fourth pixel of each branch: a stem of 4
    // does not save the star.
    Skeleton shortStem;
    shortStem.set(70, 90);
    for (int32_t i = 1; i <= 7; ++i) {
        shortStem.set(70 - i, 90 - i);
        shortStem.set(70 + i, 90 - i);
    }
    shortStem.verticalLine(70, 91, 4);
    EXPECT_FALSE(contains(detect(shortStem), 70, 90));

    // With longer branches the endings stay out of reach of the fork.
    Skeleton longer;
    longer.set(70, 90);
    for (int32_t i = 1; i <= 12; ++i) {
        longer.set(70 - i, 90 - i);
        longer.set(70 + i, 90 - i);
        longer.set(70, 90 + i);
    }
    EXPECT_EQ(found(detect(longer)), (std::vector<Found>{{58, 78, 1}, {82, 78, 1}, {70, 102, 1}}));
}

TEST(DetectMinutiae, ShortBranchesOfAFork) {
    const struct {
        int32_t west, east, stem;
        bool forkKept;
    } cases[] = {
        {7, 7, 7, true},
        {7, 7, 4, true},   // one branch of 4: its walk dead-ends at step 5
        {4, 7, 7, true},
        {4, 7, 4, false},  // two branches of 4
        {4, 4, 7, false},
        {3, 7, 7, false},  // a branch of 3
    };
    for (const auto& c : cases) {
        Skeleton s;
        drawUpFork(s, 70, 90, c.west, c.east, c.stem);
        EXPECT_EQ(contains(detect(s), 70, 90), c.forkKept) << c.west << "/" << c.east << "/" << c.stem;
    }
}

TEST(DetectMinutiae, BranchesThatRunIntoOtherForks) {
    // Fork (70, 90): the west branch runs straight up, the east branch
    // diagonally up-right, the stem down. Either branch may split at its
    // fifth pixel, where the walk stops with a fork.
    auto draw = [](Skeleton& s, bool westSplits, bool eastSplits) {
        s.set(70, 90);
        s.verticalLine(70, 91, 7);
        if (westSplits) {
            s.verticalLine(69, 85, 5);  // fifth pixel (69, 85) splits
            s.set(68, 84);
            s.verticalLine(68, 77, 7);
            s.set(70, 84);
            s.verticalLine(70, 77, 7);
        } else {
            s.verticalLine(69, 83, 7);
        }
        for (int32_t i = 1; i <= (eastSplits ? 5 : 7); ++i) s.set(70 + i, 90 - i);
        if (eastSplits) {  // fifth pixel (75, 85) splits north-west and east
            s.set(74, 84);
            s.verticalLine(74, 77, 7);
            s.horizontalLine(76, 85, 7);
        }
    };
    const struct {
        bool westSplits, eastSplits, backgroundNear, forkKept;
    } cases[] = {
        {false, false, false, true},
        {true, false, false, true},
        {false, true, false, true},
        {true, true, false, false},  // two junctions
        {true, false, true, false},  // neither the fork nor the junction well inside
    };
    for (const auto& c : cases) {
        Skeleton s;
        draw(s, c.westSplits, c.eastSplits);
        if (c.backgroundNear) s.setBackgroundBlock(17, 21);
        EXPECT_EQ(contains(detect(s), 70, 90), c.forkKept)
            << c.westSplits << c.eastSplits << c.backgroundNear;
    }
}

TEST(DetectMinutiae, BranchesThatMeetAgainMakeNoFork) {
    // From the fork (70, 90) the west branch (with a detour) and the east
    // branch both reach (70, 84): the west walk ends there after six steps,
    // the east walk stops there at a fork. Shape and junction count pass; the
    // common end point refuses it.
    Skeleton s;
    s.set(70, 90);
    s.verticalLine(70, 91, 7);
    s.set(69, 89);
    s.verticalLine(68, 85, 4);
    s.set(69, 84);
    s.verticalLine(71, 85, 5);
    s.verticalLine(70, 77, 8);  // (70, 84) and on upwards
    EXPECT_FALSE(contains(detect(s), 70, 90));
}

TEST(DetectMinutiae, CappingAtFiftyKeepsTheMostIsolatedInScanOrder) {
    // Long ridges (ends 13 apart, rank 3), short ridges (ends 5 apart, rank
    // 1) and one fork (nearest candidate 7 away, rank 1 + 1), 64 survivors.
    Skeleton s;
    std::vector<Found> expected;
    const struct {
        int32_t y, ridges, length;
    } rows[] = {{8, 4, 14}, {24, 4, 6}, {40, 4, 14}, {56, 4, 6}, {72, 4, 14}, {88, 2, 6}, {104, 4, 14}, {120, 4, 14}};
    int32_t shortKept = 0;
    for (const auto& row : rows) {
        for (int32_t i = 0; i < row.ridges; ++i) {
            const int32_t x = 8 + 30 * i;
            s.horizontalLine(x, row.y, row.length);
            for (int32_t end : {x, x + row.length - 1}) {
                // Rank 1 fills the last places in list order: 9 of them.
                if (row.length == 14 || shortKept++ < 9) expected.push_back({end, row.y, 1});
            }
        }
    }
    drawUpFork(s, 70, 150, 7, 7, 7);
    expected.push_back({70, 150, 2});

    const kv::DetectionResult result = detect(s);
    EXPECT_EQ(result.quality, 100);
    EXPECT_EQ(found(result), expected);
}

TEST(DetectMinutiae, StaysWithinItsLimitsOnArbitraryImages) {
    // Random pixels of several densities, or random straight strokes that
    // cross one another, and random background blocks: full of candidates,
    // blobs and junctions.
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    for (int32_t round = 0; round < 60; ++round) {
        Skeleton s;
        if (round % 2 == 0) {
            const uint32_t density = 1 + round % 8;  // in 32ths
            for (uint8_t& p : s.pixels) p = (next() & 31) < density ? 1 : 0;
        } else {
            const int32_t steps[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
            for (int32_t stroke = 0; stroke < 20 + round * 2; ++stroke) {
                int32_t x = static_cast<int32_t>(next() % 144);
                int32_t y = static_cast<int32_t>(next() % 180);
                const int32_t* step = steps[next() % 4];
                for (int32_t length = 3 + static_cast<int32_t>(next() % 30); length > 0; --length) {
                    if (x < 0 || y < 0 || x >= 144 || y >= 180) break;
                    s.set(x, y);
                    x += step[0];
                    y += step[1];
                }
            }
        }
        for (uint8_t& b : s.blockMap) b = (next() & 15) != 0 ? 1 : 0;
        const kv::DetectionResult result = detect(s);
        ASSERT_GE(result.count, 0);
        ASSERT_LE(result.count, 50);
        ASSERT_GE(result.quality, 0);
        ASSERT_LE(result.quality, 100);
        for (int32_t i = 0; i < result.count; ++i) {
            const kv::DetectedMinutia& m = result.minutiae[i];
            EXPECT_TRUE(m.x >= 4 && m.x <= 139 && m.y >= 4 && m.y <= 175) << round << ": " << m.x << "," << m.y;
            EXPECT_TRUE(m.direction >= 0 && m.direction < 360) << round << ": " << m.direction;
            EXPECT_TRUE(m.type == 1 || m.type == 2) << round;
            if (i > 0) {
                const kv::DetectedMinutia& before = result.minutiae[i - 1];
                EXPECT_TRUE(before.y < m.y || (before.y == m.y && before.x < m.x)) << round << ": scan order";
            }
        }
    }
}

TEST(EndingDirection, PointsAlongTheRidgeAwayFromItsFreeEnd) {
    Skeleton s;
    s.horizontalLine(20, 50, 20);      // (20, 50) .. (39, 50)
    s.verticalLine(60, 20, 20);        // (60, 20) .. (60, 39)
    for (int32_t i = 0; i < 15; ++i) s.set(20 + i, 100 - i);  // up to the right
    s.horizontalLine(80, 120, 8);      // shorter than the walk: it stays at the end
    const struct { int32_t x, y, degrees; } cases[] = {
        {20, 50, 0}, {39, 50, 180}, {60, 20, 90}, {60, 39, 270}, {20, 100, 315}, {34, 86, 135}, {80, 120, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::endingDirection(s.ridgeImage(), c.x, c.y), c.degrees) << c.x << "," << c.y;
}

}  // namespace
