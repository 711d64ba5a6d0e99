#include "algorithm/features/feature_template.h"
#include "algorithm/features/matcher.h"
#include "algorithm/features/matcher_internal.h"
#include "support/template_packing.h"

#include "support/xorshift.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace {

using kv::CandidatePair;
using kv::MinutiaSet;
using kv::RelationEntry;
using kvtest::HandMinutia;
using kvtest::packTemplate;
using kvtest::TemplateBytes;

using kvtest::XorShift;

struct Scratch {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kv::kMatchScratchBytes, 0xCD);
    uint8_t* data() { return bytes.data(); }
};

int32_t match(const TemplateBytes& a, const TemplateBytes& b) {
    Scratch scratch;
    return kv::matchTemplates(a.data(), b.data(), scratch.data());
}

MinutiaSet setOf(const std::vector<HandMinutia>& minutiae) {
    MinutiaSet set{};
    set.count = static_cast<int32_t>(minutiae.size());
    set.capacity = kv::kMaxMinutiae;
    set.frameWidth = kv::kDefaultFrameWidth;
    set.frameHeight = kv::kDefaultFrameHeight;
    for (size_t k = 0; k < minutiae.size(); ++k)
        set.minutiae[k] = {minutiae[k].direction, minutiae[k].x, minutiae[k].y, static_cast<uint8_t>(minutiae[k].type)};
    return set;
}

// Four endings whose neighbourhoods differ enough that each minutia's best
// partner in a copy of the set is itself, with support 3.
const std::vector<HandMinutia> kFourEndings = {
    {40, 40, 10, 1}, {60, 45, 100, 1}, {50, 70, 200, 1}, {35, 60, 300, 1}};

// About 25 minutiae spread over the frame, at least 8 units apart.
std::vector<HandMinutia> spreadMinutiae(uint32_t seed, int32_t wanted) {
    XorShift rng{seed};
    std::vector<HandMinutia> minutiae;
    while (static_cast<int32_t>(minutiae.size()) < wanted) {
        const HandMinutia m{12 + rng.below(104), 12 + rng.below(128), rng.below(360), 1 + rng.below(2)};
        bool clear = true;
        for (const HandMinutia& o : minutiae)
            if (std::abs(o.x - m.x) < 8 && std::abs(o.y - m.y) < 8) clear = false;
        if (clear) minutiae.push_back(m);
    }
    return minutiae;
}

// The minutiae turned by `degrees` about (cx, cy), shifted, and kept where
// they stay inside the default frame.
std::vector<HandMinutia> turned(const std::vector<HandMinutia>& minutiae, double degrees, double cx, double cy,
                                int32_t shiftX, int32_t shiftY) {
    const double r = degrees * 3.14159265358979323846 / 180.0;
    std::vector<HandMinutia> out;
    for (const HandMinutia& m : minutiae) {
        const double dx = m.x - cx;
        const double dy = m.y - cy;
        const int32_t x = static_cast<int32_t>(std::lround(cx + dx * std::cos(r) - dy * std::sin(r))) + shiftX;
        const int32_t y = static_cast<int32_t>(std::lround(cy + dx * std::sin(r) + dy * std::cos(r))) + shiftY;
        if (x < 0 || y < 0 || x >= 128 || y >= 152) continue;
        int32_t direction = static_cast<int32_t>(std::lround(m.direction + degrees)) % 360;
        if (direction < 0) direction += 360;
        out.push_back({x, y, direction, m.type});
    }
    return out;
}

// ---------------------------------------------------------------- relations

TEST(MatcherRelations, EntryHoldsDistanceAnglesHighBitsAndTypesAndItsMirror) {
    // From (10,10) to (13,14): distance 5, line direction 53, back 233.
    const MinutiaSet set = setOf({{10, 10, 350, 1}, {13, 14, 300, 2}});
    std::array<RelationEntry, kv::kRelationTableEntries> table;
    table.fill({9, 9, 9, 9});
    kv::buildRelationTable(set, table.data());
    // βr = 350 - 53 = 297 (bit 8 in 0x40), βc = 300 - 233 = 67; c bifurcation.
    const RelationEntry& e = table[0];
    EXPECT_EQ(e.distance, 5);
    EXPECT_EQ(e.angleR, 297 - 256);
    EXPECT_EQ(e.angleC, 67);
    EXPECT_EQ(e.flags, 0x40 | 0x02);
    EXPECT_EQ(kv::relationAngleR(e), 297);
    // The mirror in row 1: angles, high bits and type bits swapped.
    const RelationEntry& m = table[kv::kRelationRowLength];
    EXPECT_EQ(m.distance, 5);
    EXPECT_EQ(m.angleR, 67);
    EXPECT_EQ(m.angleC, 297 - 256);
    EXPECT_EQ(m.flags, 0x80 | 0x01);
    // Everything else is cleared.
    for (int32_t i = 0; i < kv::kRelationTableEntries; ++i) {
        if (i == 0 || i == kv::kRelationRowLength) continue;
        ASSERT_EQ(table[i].distance | table[i].angleR | table[i].angleC | table[i].flags, 0) << i;
    }
}

TEST(MatcherRelations, NegativeAngleDifferencesWrapOnce) {
    // βr = 10 - 53 + 360 = 317; βc = 0 - 233 + 360 = 127.
    const MinutiaSet set = setOf({{10, 10, 10, 2}, {13, 14, 0, 1}});
    std::array<RelationEntry, kv::kRelationTableEntries> table;
    kv::buildRelationTable(set, table.data());
    EXPECT_EQ(kv::relationAngleR(table[0]), 317);
    EXPECT_EQ(kv::relationAngleC(table[0]), 127);
    EXPECT_EQ(table[0].flags & 0x03, 0x01);
}

TEST(MatcherRelations, NeighbourhoodRadiusIs65) {
    // (56,57) lies at 65.76 from (10,10): kept; (57,57) at 66.47 and (76,10)
    // at 66 across: not neighbours of (10,10).
    const MinutiaSet set = setOf({{10, 10, 0, 1}, {76, 10, 0, 1}, {56, 57, 0, 1}, {57, 57, 0, 1}});
    std::array<RelationEntry, kv::kRelationTableEntries> table;
    kv::buildRelationTable(set, table.data());
    EXPECT_EQ(table[0].distance, 65);
    EXPECT_EQ(table[1].distance, 0);
}

TEST(MatcherRelations, CoincidingMinutiaeHaveNoRelation) {
    const MinutiaSet set = setOf({{20, 20, 0, 1}, {20, 20, 90, 2}});
    std::array<RelationEntry, kv::kRelationTableEntries> table;
    kv::buildRelationTable(set, table.data());
    for (const RelationEntry& e : table) ASSERT_EQ(e.distance | e.angleR | e.angleC | e.flags, 0);
}

TEST(MatcherRelations, RowsSortLongestFirstKeepingColumnOrderOnTies) {
    std::array<RelationEntry, kv::kRelationTableEntries> table{};
    RelationEntry* row = table.data();
    row[0] = {10, 1, 0, 0};
    row[3] = {20, 2, 0, 0};
    row[5] = {10, 3, 0, 0};
    row[7] = {20, 4, 0, 0};
    row[9] = {30, 5, 0, 0};
    table[3 * kv::kRelationRowLength + 4] = {7, 7, 0, 0};  // a row beyond the count: untouched
    kv::sortRelationRows(table.data(), 2);
    const uint8_t distances[] = {30, 20, 20, 10, 10};
    const uint8_t tags[] = {5, 2, 4, 1, 3};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(row[i].distance, distances[i]) << i;
        EXPECT_EQ(row[i].angleR, tags[i]) << i;
    }
    for (int i = 5; i < kv::kRelationRowLength; ++i) ASSERT_EQ(row[i].distance, 0) << i;
    EXPECT_EQ(table[3 * kv::kRelationRowLength + 4].distance, 7);
}

// ---------------------------------------------------------------- support

struct Relation {
    int32_t distance, betaR, betaC;
};

std::array<RelationEntry, kv::kRelationRowLength> rowOf(const std::vector<Relation>& relations) {
    std::array<RelationEntry, kv::kRelationRowLength> row{};
    for (size_t i = 0; i < relations.size(); ++i) {
        const Relation& r = relations[i];
        row[i] = {static_cast<uint8_t>(r.distance), static_cast<uint8_t>(r.betaR & 0xFF),
                  static_cast<uint8_t>(r.betaC & 0xFF),
                  static_cast<uint8_t>((r.betaR & 0x100 ? 0x40 : 0) | (r.betaC & 0x100 ? 0x80 : 0))};
    }
    return row;
}

int32_t support(const std::vector<Relation>& a, const std::vector<Relation>& b, int32_t nA = 50, int32_t nB = 50) {
    const auto rowA = rowOf(a);
    const auto rowB = rowOf(b);
    return kv::countSupport(rowA.data(), nA, rowB.data(), nB);
}

TEST(MatcherSupport, CountsRelationsOfBThatAgreeWithinTolerances) {
    const struct {
        const char* what;
        std::vector<Relation> a, b;
        int32_t expected;
    } cases[] = {
        {"empty A", {}, {{30, 10, 10}}, 0},
        {"empty B", {{30, 10, 10}}, {}, 0},
        {"equal", {{30, 10, 10}}, {{30, 10, 10}}, 1},
        {"one A relation supports several", {{30, 10, 10}}, {{31, 10, 10}, {29, 12, 8}}, 2},
        {"distance +2", {{30, 10, 10}}, {{32, 10, 10}}, 1},
        {"distance +3", {{30, 10, 10}}, {{33, 10, 10}}, 0},
        {"distance -2", {{30, 10, 10}}, {{28, 10, 10}}, 1},
        {"distance -3", {{30, 10, 10}}, {{27, 10, 10}}, 0},
        {"βr off by 9", {{30, 10, 10}}, {{30, 19, 10}}, 1},
        {"βr off by 10", {{30, 10, 10}}, {{30, 20, 10}}, 0},
        {"βc off by 9", {{30, 10, 10}}, {{30, 10, 1}}, 1},
        {"βc off by 10", {{30, 10, 10}}, {{30, 10, 0}}, 0},
        {"βr folded across 0", {{30, 355, 10}}, {{30, 4, 10}}, 1},
        {"βr folded, 10 apart", {{30, 355, 10}}, {{30, 5, 10}}, 0},
        {"βc folded across 0", {{30, 10, 2}}, {{30, 10, 353}}, 1},
        {"bit 8 counts", {{30, 300, 10}}, {{30, 300 - 256, 10}}, 0},
        {"bit 8 of βc counts", {{30, 10, 260}}, {{30, 10, 262}}, 1},
        {"angles fail, next in range matches", {{40, 100, 100}, {39, 10, 10}}, {{40, 10, 10}}, 1},
        {"angles fail, next too short ends", {{40, 100, 100}, {35, 10, 10}}, {{40, 10, 10}}, 0},
        {"longer B relations skipped", {{30, 10, 10}, {20, 50, 50}}, {{60, 0, 0}, {50, 0, 0}, {20, 50, 50}}, 1},
        {"longer A relations skipped", {{60, 0, 0}, {31, 10, 10}}, {{30, 10, 10}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(support(c.a, c.b), c.expected) << c.what;
}

TEST(MatcherSupport, LooksAtIndicesUpToCountMinusTwo) {
    const std::vector<Relation> two = {{30, 10, 10}, {29, 10, 10}};
    EXPECT_EQ(support(two, two, 50, 3), 2);
    EXPECT_EQ(support(two, two, 50, 2), 1);  // only B's entry 0
    EXPECT_EQ(support(two, two, 2, 50), 2);  // A's entry 0 serves both
    // The skip finds no A entry below index nA - 1 short enough.
    EXPECT_EQ(support({{40, 0, 0}, {30, 10, 10}}, {{30, 10, 10}}, 3, 50), 1);
    EXPECT_EQ(support({{40, 0, 0}, {30, 10, 10}}, {{30, 10, 10}}, 2, 50), 0);
    EXPECT_EQ(support({{30, 10, 10}}, {{40, 0, 0}, {30, 10, 10}}, 50, 2), 0);
}

// ---------------------------------------------------------------- candidate pairs

TEST(MatcherCandidates, SameTypeSupportAtLeastTwoFirstBestAndOnePairPerB) {
    // Every A minutia a has one relation of its own signature; B's row b holds
    // supportOf[a][b] copies of it, so countSupport(a, b) is that number.
    constexpr int32_t n = 50;
    int32_t supportOf[n][n] = {};
    supportOf[0][0] = 1;  // support 1: never a candidate
    supportOf[1][1] = 2;  // support 2: a candidate
    supportOf[2][0] = 5;  // other type
    supportOf[2][2] = 3;
    supportOf[3][3] = 4;  // a tie: the first b wins
    supportOf[3][4] = 4;
    supportOf[4][5] = 3;  // then a = 5 takes b = 5 over with more support,
    supportOf[5][5] = 6;
    supportOf[6][5] = 2;  // a = 6 and a = 7 with no more support than that do not
    supportOf[7][5] = 6;
    supportOf[8][8] = 3;  // an equal support stays behind a = 2 after sorting
    std::vector<HandMinutia> typesA(n, {0, 0, 0, 1});
    std::vector<HandMinutia> typesB(n, {0, 0, 0, 1});
    typesB[0].type = 2;
    const MinutiaSet setA = setOf(typesA);
    const MinutiaSet setB = setOf(typesB);
    std::vector<RelationEntry> tableA(kv::kRelationTableEntries), tableB(kv::kRelationTableEntries);
    auto signature = [](int32_t a) { return static_cast<uint8_t>(64 - 7 * a); };
    for (int32_t a = 0; a < 9; ++a) tableA[a * kv::kRelationRowLength] = {signature(a), 0, 0, 0};
    for (int32_t b = 0; b < n; ++b) {
        int32_t i = 0;
        for (int32_t a = 0; a < 9; ++a)
            for (int32_t k = 0; k < supportOf[a][b]; ++k) tableB[b * kv::kRelationRowLength + i++] = {signature(a), 0, 0, 0};
    }
    CandidatePair pairs[kv::kMaxMinutiae];
    const int32_t count = kv::findCandidatePairs(setA, tableA.data(), setB, tableB.data(), pairs);
    const CandidatePair expected[] = {{5, 5, 6}, {3, 3, 4}, {2, 2, 3}, {8, 8, 3}, {1, 1, 2}};
    ASSERT_EQ(count, 5);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(pairs[i].a, expected[i].a) << i;
        EXPECT_EQ(pairs[i].b, expected[i].b) << i;
        EXPECT_EQ(pairs[i].support, expected[i].support) << i;
    }
}

// ---------------------------------------------------------------- alignment

TEST(MatcherAlignment, QuarterTurnAboutTheReferenceLandsItOnTheTarget) {
    MinutiaSet set = setOf({{50, 60, 300, 2}, {60, 60, 10, 1}, {50, 50, 100, 1}});
    std::array<uint8_t, kv::kGridMaxCells> cells{};
    const kv::OverlapGrid grid{cells.data(), 32, 38};
    MinutiaSet out{};
    kv::alignAndCount(set, 0, 70, 80, 90, grid, kv::kGridBoxA, &out);
    ASSERT_EQ(out.count, 3);
    // cos 90 = 0, sin 90 = 1: +x turns to +y.
    EXPECT_EQ(out.minutiae[0].x, 70);
    EXPECT_EQ(out.minutiae[0].y, 80);
    EXPECT_EQ(out.minutiae[1].x, 70);
    EXPECT_EQ(out.minutiae[1].y, 90);
    EXPECT_EQ(out.minutiae[2].x, 80);
    EXPECT_EQ(out.minutiae[2].y, 80);
    EXPECT_EQ(out.minutiae[0].direction, 30);   // 390 - 360
    EXPECT_EQ(out.minutiae[1].direction, 100);
    EXPECT_EQ(out.minutiae[2].type, 1);
}

TEST(MatcherAlignment, ShiftsRoundDownAndDirectionsWrap) {
    MinutiaSet set = setOf({{10, 10, 357, 1}, {0, 0, 2, 1}, {3, 0, 350, 1}});
    std::array<uint8_t, kv::kGridMaxCells> cells{};
    const kv::OverlapGrid grid{cells.data(), 32, 38};
    MinutiaSet out{};
    // θ = 0, shift (-3, -3): (0, 0) goes to (-2.5 + ...) >> 10 = -3, not -2.
    kv::alignAndCount(set, 0, 7, 7, 0, grid, kv::kGridBoxA, &out);
    EXPECT_EQ(out.minutiae[1].x, -3);
    EXPECT_EQ(out.minutiae[1].y, -3);
    EXPECT_EQ(out.minutiae[2].x, 0);
    kv::alignAndCount(set, 0, 10, 10, -3, grid, kv::kGridBoxA, &out);
    EXPECT_EQ(out.minutiae[1].direction, 359);  // 2 - 3
    kv::alignAndCount(set, 0, 10, 10, 3, grid, kv::kGridBoxA, &out);
    EXPECT_EQ(out.minutiae[0].direction, 360);  // stays
    kv::alignAndCount(set, 0, 10, 10, 13, grid, kv::kGridBoxA, &out);
    EXPECT_EQ(out.minutiae[2].direction, 3);  // 363 - 360
}

TEST(MatcherAlignment, TranslationTermsInDoubleFromTheTableFloats) {
    // Values worked out independently from the six-decimal sine table. At 150
    // degrees 1024 x cos truncates to -886 (not -887). At 167 degrees TX is
    // 164931 in double; single precision would give 164932 and move the last
    // minutia to x 36.
    std::array<uint8_t, kv::kGridMaxCells> cells{};
    const kv::OverlapGrid grid{cells.data(), 32, 38};
    const struct {
        int32_t theta, targetX, targetY;
        std::vector<HandMinutia> in;
        std::vector<std::pair<int32_t, int32_t>> out;
    } cases[] = {
        {150, 37, 51, {{100, 120, 0, 1}, {0, 0, 0, 1}, {127, 151, 0, 1}, {60, 10, 0, 1}},
         {{37, 51}, {184, 105}, {-2, 38}, {127, 126}}},
        {167, 68, 67, {{92, 13, 0, 1}, {2, 130, 0, 1}, {52, 144, 0, 1}, {104, 106, 0, 1}},
         {{68, 67}, {129, -67}, {78, -70}, {35, -21}}},
        {291, 45, 89, {{124, 81, 0, 1}, {67, 80, 0, 1}, {71, 47, 0, 1}, {86, 50, 0, 1}},
         {{45, 89}, {24, 142}, {-6, 126}, {2, 113}}},
        {248, 20, 137, {{100, 106, 0, 1}, {68, 125, 0, 1}, {57, 12, 0, 1}, {127, 22, 0, 1}},
         {{20, 137}, {50, 160}, {-51, 212}, {-68, 143}}},
    };
    for (const auto& c : cases) {
        MinutiaSet out{};
        kv::alignAndCount(setOf(c.in), 0, c.targetX, c.targetY, c.theta, grid, kv::kGridBoxA, &out);
        for (size_t k = 0; k < c.out.size(); ++k) {
            EXPECT_EQ(out.minutiae[k].x, c.out[k].first) << c.theta << " #" << k;
            EXPECT_EQ(out.minutiae[k].y, c.out[k].second) << c.theta << " #" << k;
        }
    }
}

TEST(MatcherAlignment, CountsMovedMinutiaeInsideTheFrameOnCellsWithTheFormsBit) {
    // Grid of the default frame; cell (2, 3) carries A's bit, cell (5, 5) B's.
    std::array<uint8_t, kv::kGridMaxCells> cells{};
    const kv::OverlapGrid grid{cells.data(), 32, 38};
    cells[3 * 32 + 2] = kv::kGridBoxA;
    cells[5 * 32 + 5] = kv::kGridBoxA | kv::kGridBoxB;
    const MinutiaSet set = setOf({{8, 12, 0, 1}, {11, 15, 0, 1}, {20, 20, 0, 1}, {12, 12, 0, 1}, {0, 0, 0, 1}});
    EXPECT_EQ(kv::alignAndCount(set, 0, 8, 12, 0, grid, kv::kGridBoxA, nullptr), 3);
    EXPECT_EQ(kv::alignAndCount(set, 0, 8, 12, 0, grid, kv::kGridBoxB, nullptr), 1);
    // Shifted by -8 across: (0, 0) leaves the frame; the rest miss the cells.
    EXPECT_EQ(kv::alignAndCount(set, 0, 0, 12, 0, grid, kv::kGridBoxA, nullptr), 0);
}

TEST(MatcherAlignment, OverlapGridMarksPaddedBoxesClampedByEachFrame) {
    MinutiaSet a = setOf({{20, 30, 0, 1}, {40, 50, 0, 1}});
    MinutiaSet b = setOf({{2, 140, 0, 1}, {125, 150, 0, 1}});
    std::array<uint8_t, kv::kGridMaxCells> cells;
    cells.fill(0xEE);
    const kv::OverlapGrid grid = kv::buildOverlapGrid(a, b, cells.data());
    EXPECT_EQ(grid.columns, 32);
    EXPECT_EQ(grid.rows, 38);
    // A: x 16..44 -> cells 4..11, y 26..54 -> 6..13. B: x 0..127 -> 0..31, y 136..151 -> 34..37.
    for (int32_t row = 0; row < 38; ++row) {
        for (int32_t column = 0; column < 32; ++column) {
            const int32_t expected = (row >= 6 && row <= 13 && column >= 4 && column <= 11 ? 1 : 0) +
                                     (row >= 34 && row <= 37 ? 2 : 0);
            ASSERT_EQ(cells[row * 32 + column], expected) << column << "," << row;
        }
    }
    for (int32_t i = 32 * 38; i < kv::kGridMaxCells; ++i) ASSERT_EQ(cells[i], 0) << i;
    // A wider frame for A: 144 / 4 = 36 columns (the most), 45 rows at most.
    a.frameWidth = 200;
    a.frameHeight = 250;
    const kv::OverlapGrid wide = kv::buildOverlapGrid(a, b, cells.data());
    EXPECT_EQ(wide.columns, 36);
    EXPECT_EQ(wide.rows, 45);
    EXPECT_EQ(cells[6 * 36 + 4], 1);
}

// ---------------------------------------------------------------- scoring

TEST(MatcherScore, FormulaDividesInTheStatedOrderAndCapsAt100) {
    EXPECT_EQ(kv::alignmentScoreFormula(1000, 10, 20, 8, 12), 16);
    EXPECT_EQ(kv::alignmentScoreFormula(1056, 4, 4, 4, 4), 52);
    // (39 / 20) = 1 first: 1 x 10 / 3 = 3, x 1 / 1.
    EXPECT_EQ(kv::alignmentScoreFormula(39, 10, 3, 1, 1), 3);
    EXPECT_EQ(kv::alignmentScoreFormula(88 * 49 * 50, 50, 1, 50, 50), 100);
    EXPECT_EQ(kv::alignmentScoreFormula(1000, 10, 0, 8, 12), 0);
    EXPECT_EQ(kv::alignmentScoreFormula(1000, 10, 20, 8, 0), 0);
}

TEST(MatcherScore, AlignmentScoreWeighsPairsBySupportThenOtherMinutiae) {
    const MinutiaSet a = setOf({{40, 40, 10, 1}, {60, 40, 20, 1}, {80, 40, 30, 1}, {100, 40, 40, 2}});
    // Transformed B: pair 0 exact; pair 1 off by (3, 4) = 5 and 10 degrees;
    // minutia 2 within reach of A's 2 (second pass, d 2, same type); minutia
    // 3 within reach of A's 3 but of the other type (weight halved).
    const MinutiaSet t = setOf({{40, 40, 10, 1}, {63, 44, 30, 1}, {80, 42, 33, 1}, {101, 40, 42, 1}});
    const CandidatePair pairs[] = {{0, 0, 4}, {1, 1, 3}};
    // First pass: 88 x 4 + (88 - 30 - 35) x 3 = 352 + 69. Second: 88, 88 / 2.
    // T = 553, K = 4, K1 = 2, P = 2, M = 4: (27 x 4 / 4) x 2 / 2 = 27.
    EXPECT_EQ(kv::scoreAlignment(a, t, pairs, 2, 4), 27);
    EXPECT_EQ(kv::scoreAlignment(a, t, pairs, 2, 0), 0);
    EXPECT_EQ(kv::scoreAlignment(a, t, pairs, 0, 4), 0);
}

TEST(MatcherScore, SecondPassAddsOneEntryEvenAfterALongFirstPass) {
    // 21 coinciding pairs fill the list past 20 in the first pass; the second
    // pass still adds the free coinciding minutia 21 before it stops.
    std::vector<HandMinutia> m;
    for (int32_t k = 0; k < 23; ++k) m.push_back({10 + 5 * (k % 5), 10 + 20 * (k / 5), 0, 1});
    const MinutiaSet a = setOf(m);
    const MinutiaSet t = setOf(m);
    std::vector<CandidatePair> pairs;
    for (int32_t k = 0; k < 21; ++k) pairs.push_back({static_cast<uint8_t>(k), static_cast<uint8_t>(k), 2});
    // T = 21 x 176 + 88 = 3784, K = 22, K1 = P = 21: (189 x 22 / 50) = 83.
    EXPECT_EQ(kv::scoreAlignment(a, t, pairs.data(), 21, 50), 83);
}

TEST(MatcherScore, SecondPassReusesAnAMinutiaAndStopsAfterTwentyOneEntries) {
    // One A minutia faces 30 coinciding B minutiae: it takes every one of them
    // (the second pass does not retire it), until the list passes 20 entries.
    std::vector<HandMinutia> bm(30, {50, 50, 0, 1});
    bm[29] = {90, 90, 0, 1};
    const MinutiaSet a = setOf({{90, 90, 0, 1}, {50, 50, 0, 1}});
    const MinutiaSet t = setOf(bm);
    const CandidatePair pairs[] = {{0, 29, 2}};
    // First pass: 88 x 2 (K 1). Second: A's 1 takes B's 0..19 (K 21) and
    // stops: T = 176 + 20 x 88 = 1936; (96 x 21 / M) x 1 / 1.
    EXPECT_EQ(kv::scoreAlignment(a, t, pairs, 1, 21), 96);
    EXPECT_EQ(kv::scoreAlignment(a, t, pairs, 1, 22), 96 * 21 / 22);
    // Without the pair A's 0 is free but reaches nothing either way.
    const CandidatePair missing[] = {{1, 29, 2}};
    EXPECT_EQ(kv::scoreAlignment(a, t, missing, 1, 21), 0);  // K1 = 0
}

// ---------------------------------------------------------------- whole match

TEST(Matcher, SelfMatchOfFourEndingsScoresTheHandCountedValue) {
    const TemplateBytes t = packTemplate(kFourEndings);
    // Every pair (a, a) has support 3 and coincides: T = 88 x 12, K = K1 = P = M = 4.
    EXPECT_EQ(match(t, t), 52);
}

TEST(Matcher, OverlapIsTheLargerOfTheTwoCounts) {
    // Two bifurcations inside the four endings' box are in one template only:
    // whichever way round, M = 6 while every pair still gives 88 x 3.
    std::vector<HandMinutia> more = kFourEndings;
    more.push_back({48, 55, 30, 2});
    more.push_back({44, 50, 150, 2});
    // T = 1056, K = K1 = P = 4, M = 6: (52 x 4 / 6) x 4 / 4 = 34.
    EXPECT_EQ(match(packTemplate(more), packTemplate(kFourEndings)), 34);
    EXPECT_EQ(match(packTemplate(kFourEndings), packTemplate(more)), 34);
}

TEST(Matcher, SelfMatchOfAFullerTemplateScoresHigh) {
    const TemplateBytes t = packTemplate(spreadMinutiae(7, 25));
    EXPECT_EQ(match(t, t), 100);
}

TEST(Matcher, InvalidOrEmptyTemplatesScoreZero) {
    const TemplateBytes good = packTemplate(spreadMinutiae(7, 25));
    TemplateBytes zero{};
    TemplateBytes noFormat = good;
    noFormat[0] = 0;
    TemplateBytes tooMany = good;
    tooMany[3] = 51;
    TemplateBytes badQuality = good;
    badQuality[2] = 101;
    const TemplateBytes empty = packTemplate({});
    for (const TemplateBytes* bad : std::initializer_list<const TemplateBytes*>{&zero, &noFormat, &tooMany, &badQuality, &empty}) {
        EXPECT_EQ(match(*bad, good), 0);
        EXPECT_EQ(match(good, *bad), 0);
    }
}

TEST(Matcher, MinutiaeOfTheOtherTypeOnlyGiveNoPair) {
    std::vector<HandMinutia> endings = spreadMinutiae(11, 20);
    for (HandMinutia& m : endings) m.type = 1;
    std::vector<HandMinutia> bifurcations = endings;
    for (HandMinutia& m : bifurcations) m.type = 2;
    EXPECT_EQ(match(packTemplate(endings), packTemplate(bifurcations)), 0);
    EXPECT_EQ(match(packTemplate(bifurcations), packTemplate(endings)), 0);
    EXPECT_GT(match(packTemplate(endings), packTemplate(endings)), 0);
}

TEST(Matcher, TriesThreeDegreesEitherSideOfTheAnchorsTurn) {
    // A tight cluster of three endings (the anchors) at the top left and two
    // far minutiae at the bottom right. B is A turned by 3 degrees about the
    // first anchor with the directions left as they are, so every anchor has
    // dθ = 0: only the alignment at -3 brings the far pair (150 units away,
    // 7.9 units off at 0) within reach.
    const std::vector<HandMinutia> a = {
        {12, 12, 1, 1}, {22, 14, 60, 1}, {16, 24, 200, 1}, {100, 140, 300, 2}, {110, 132, 100, 2}};
    const std::vector<HandMinutia> b = turned(a, 3.0, 12, 12, 0, 0);
    std::vector<HandMinutia> bWithADirections = b;
    for (size_t k = 0; k < b.size(); ++k) bWithADirections[k].direction = a[k].direction;
    // At 0: three pairs (88 x 2 each), far pair unmatched: T = 528, K = 3,
    // M = 5 -> (26 x 3 / 5) = 15. At -3 the far pair joins: T = 704, K = 5 -> 35.
    EXPECT_EQ(match(packTemplate(a), packTemplate(bWithADirections)), 35);
}

TEST(Matcher, TurnedAndShiftedCopyStillMatches) {
    const std::vector<HandMinutia> original = spreadMinutiae(21, 28);
    const std::vector<HandMinutia> moved = turned(original, 20.0, 64, 76, 5, -4);
    ASSERT_GE(moved.size(), 20u);
    const int32_t score = match(packTemplate(original), packTemplate(moved));
    EXPECT_GE(score, 42);
    // Another finger altogether does not.
    EXPECT_LT(match(packTemplate(original), packTemplate(spreadMinutiae(99, 28))), 16);
}

TEST(Matcher, SecurityLevels) {
    const struct { int32_t level, threshold; } table[] = {
        {1, 16}, {2, 28}, {3, 42}, {4, 66}, {5, 70}, {0, 42}, {7, 42}, {-1, 42}};
    for (const auto& t : table) {
        EXPECT_EQ(kv::securityThreshold(t.level), t.threshold) << t.level;
        EXPECT_EQ(kv::matchDecision(t.threshold, t.level), 1) << t.level;
        EXPECT_EQ(kv::matchDecision(t.threshold - 1, t.level), 0) << t.level;
        EXPECT_EQ(kv::matchDecision(0, t.level), 0) << t.level;
    }
    EXPECT_EQ(kv::matchDecision(69, 5), 0);
    EXPECT_EQ(kv::matchDecision(70, 5), 1);
    EXPECT_EQ(kv::matchDecision(100, 5), 1);
}

TEST(Matcher, VerifyMatchDecidesOnTheScore) {
    const TemplateBytes four = packTemplate(kFourEndings);  // scores 52 against itself
    for (int32_t level = 0; level <= 7; ++level) {
        const int32_t expected = kv::securityThreshold(level) <= 52 ? 1 : 0;
        EXPECT_EQ(kv::verifyMatch(four.data(), four.data(), level), expected) << level;
    }
    const TemplateBytes zero{};
    EXPECT_EQ(kv::verifyMatch(zero.data(), zero.data(), 1), 0);
}

TEST(Matcher, InputsAreNotModifiedAndScratchContentDoesNotMatter) {
    const TemplateBytes a = packTemplate(spreadMinutiae(21, 28));
    const TemplateBytes b = packTemplate(turned(spreadMinutiae(21, 28), 20.0, 64, 76, 5, -4));
    const TemplateBytes a0 = a, b0 = b;
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes, 0x00);
    const int32_t first = kv::matchTemplates(a.data(), b.data(), scratch.data());
    std::fill(scratch.begin(), scratch.end(), uint8_t{0xFF});
    EXPECT_EQ(kv::matchTemplates(a.data(), b.data(), scratch.data()), first);
    EXPECT_EQ(a, a0);
    EXPECT_EQ(b, b0);
}

// ---------------------------------------------------------------- hostile input

TEST(Matcher, HostileTemplatesAlwaysScoreWithinRange) {
    // Random records (directions up to 511, coordinates up to 255), random
    // frames (1..255, 0 for the default), and near copies so that matching
    // gets as far as the alignments.
    XorShift rng{0x5EED1234u};
    Scratch scratch;
    int32_t aligned = 0;
    for (int32_t i = 0; i < 3000; ++i) {
        TemplateBytes a;
        for (uint8_t& byte : a) byte = static_cast<uint8_t>(rng.next());
        a[0] |= 1;
        a[2] = static_cast<uint8_t>(rng.below(101));
        a[3] = static_cast<uint8_t>(rng.below(51));
        const int32_t frameKind = rng.below(4);
        if (frameKind == 0) {
            a[4] = a[5] = 0;
        } else if (frameKind == 1) {
            a[4] = static_cast<uint8_t>(rng.below(6));
            a[5] = static_cast<uint8_t>(rng.below(6));
        }
        if (rng.below(2) == 0) {
            // Crowd the minutiae so that relations form.
            for (int32_t k = 0; k < 50; ++k) {
                a[56 + 4 * k] = static_cast<uint8_t>(rng.below(100));
                a[57 + 4 * k] = static_cast<uint8_t>(a[57 + 4 * k] & 0x3F);
            }
        }
        TemplateBytes b = a;
        const int32_t kind = rng.below(3);
        if (kind == 0) {
            for (int32_t k = 0; k < 4; ++k) b[56 + rng.below(200)] = static_cast<uint8_t>(rng.next());
        } else if (kind == 1) {
            b[4] = static_cast<uint8_t>(rng.next());
            b[5] = static_cast<uint8_t>(rng.next());
        } else {
            for (size_t k = 2; k < b.size(); ++k) b[k] = static_cast<uint8_t>(rng.next());
            b[3] = static_cast<uint8_t>(rng.below(60));
        }
        const int32_t ab = kv::matchTemplates(a.data(), b.data(), scratch.data());
        const int32_t ba = kv::matchTemplates(b.data(), a.data(), scratch.data());
        ASSERT_GE(ab, 0) << i;
        ASSERT_LE(ab, 100) << i;
        ASSERT_GE(ba, 0) << i;
        ASSERT_LE(ba, 100) << i;
        if (ab > 0) ++aligned;
    }
    EXPECT_GT(aligned, 500);  // the alignments were reached often
}

}  // namespace
