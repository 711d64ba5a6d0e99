/*
 * Checks the whole-degree geometry helpers and one-step ridge tracing. It covers integer square
 * root, the tangent and sine tables, arctangent, direction between points and mean direction.
 * Small skeletons are drawn as text rows, turned into a pixel buffer by draw and read through
 * Drawing::image by each tracing call.
 */
#include "algorithm/features/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using kv::Point;

TEST(Geometry, IntSqrtIsTheFloorOfTheRoot) {
    // Negative input gives 0. 2147395599 is one below 46340 squared (2147395600), so its floor
    // root is 46339, while INT32_MAX still reaches 46340.
    const struct { int32_t n, root; } cases[] = {
        {0, 0}, {-5, 0}, {1, 1}, {48, 6}, {49, 7}, {1000000, 1000}, {2147395599, 46339}, {2147483647, 46340}};
    for (const auto& c : cases) EXPECT_EQ(kv::intSqrt(c.n), c.root) << c.n;
    // This exhaustive loop checks the floor property for small n. Here r stays under 142, so (r +
    // 1) squared cannot overflow.
    for (int32_t n = 0; n < 20000; ++n) {
        const int32_t r = kv::intSqrt(n);
        ASSERT_TRUE(r * r <= n && (r + 1) * (r + 1) > n) << n;
    }
}

TEST(Geometry, TangentTableHoldsTheIntegerPartOfTheExactValue) {
    // Entry k holds 128·tan(k°) truncated toward zero, so 45 degrees maps to exactly 128.
    EXPECT_EQ(kv::kTangentTable[1], 2);
    EXPECT_EQ(kv::kTangentTable[45], 128);
    EXPECT_EQ(kv::kTangentTable[88], 3665);
    EXPECT_EQ(kv::kTangentTable[89], 7333);
    for (int k = 1; k < 90; ++k) {
        // Index 45 is checked above because its exact value is the integer 128, and truncating a
        // long double product that rounds just below it would give 127.
        if (k == 45) continue;
        const long double exact = 128.0L * std::tan(static_cast<long double>(k) * 3.14159265358979323846264338L / 180.0L);
        EXPECT_EQ(kv::kTangentTable[k], static_cast<int32_t>(exact)) << k;
    }
}

TEST(Geometry, ApproxAtan) {
    // A zero dx gives ±90 by the sign of dy, and 0/0 gives 0. A negative dx with positive dy gives
    // -45, the angle of the plain ratio rather than a quadrant-aware angle.
    const struct { int32_t dy, dx, degrees; } cases[] = {
        {1, 1, 45}, {-1, 1, -45}, {1, 100, 0}, {2, 1, 63}, {100, 1, 90}, {-100, 1, -90},
        {0, 0, 0}, {5, 0, 90}, {-5, 0, -90}, {0, 7, 0}, {1, -1, -45}, {1000, 1, 90}};
    for (const auto& c : cases) EXPECT_EQ(kv::approxAtan(c.dy, c.dx), c.degrees) << c.dy << "/" << c.dx;
}

TEST(Geometry, DirectionBetween) {
    // Angles run counter-clockwise from +x with y growing upward. A point a hair below the +x axis
    // reports 360 rather than 0, and identical endpoints report 90.
    const struct { int32_t x0, y0, x1, y1, degrees; } cases[] = {
        {0, 0, 10, 0, 0},    {0, 0, 0, 10, 90},    {0, 0, -10, 0, 180}, {0, 0, 0, -10, 270},
        {0, 0, 100, -1, 360}, {5, 5, 5, 5, 90},    {0, 0, 10, 10, 45},  {0, 0, -10, -10, 225},
        {0, 0, 10, -10, 315}, {0, 0, -10, 10, 135}};
    for (const auto& c : cases)
        EXPECT_EQ(kv::directionBetween(c.x0, c.y0, c.x1, c.y1), c.degrees)
            << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
}

TEST(Geometry, MeanDirection) {
    // The mean follows the shorter arc. 90 and 271 are 181 apart directly, so their mean is taken
    // across the wrap at 0 instead of at 180, and opposite directions 0 and 180 give 90.
    const struct { int32_t a, b, mean; } cases[] = {{350, 10, 0}, {10, 350, 0}, {0, 180, 90}, {90, 271, 0}, {20, 40, 30}};
    for (const auto& c : cases) EXPECT_EQ(kv::meanDirection(c.a, c.b), c.mean) << c.a << "," << c.b;
}

TEST(Geometry, TableSineAndCosine) {
    // Angles outside 0..359 wrap by 360, so 450 reads as 90 and -30 reads as 330.
    EXPECT_EQ(kv::sinDeg(30), 0.5f);
    EXPECT_EQ(kv::sinDeg(-90), -1.0f);
    EXPECT_EQ(kv::cosDeg(0), 1.0f);
    EXPECT_EQ(kv::sinDeg(450), 1.0f);
    EXPECT_EQ(kv::kSineTable[1], 0.017452f);
    EXPECT_EQ(kv::sinDeg(210), -0.5f);
    EXPECT_EQ(kv::sinDeg(330), -0.5f);
    EXPECT_EQ(kv::sinDeg(-30), -0.5f);
    EXPECT_EQ(kv::cosDeg(180), -1.0f);
    for (int a = -720; a <= 720; ++a) EXPECT_EQ(kv::sinDeg(a), kv::sinDeg(a + 360)) << a;
}

// Small drawn skeletons: '#' is ridge.
struct Drawing {
    // Pixels are stored row-major, one byte each: 1 for ridge and 0 for background.
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    kv::RidgeImage image() const { return {pixels.data(), width, height}; }
};

// Width comes from the first row, so rows must be non-empty and all the same length.
Drawing draw(const std::vector<const char*>& rows) {
    Drawing d;
    d.height = static_cast<int32_t>(rows.size());
    d.width = static_cast<int32_t>(std::strlen(rows[0]));
    for (const char* row : rows)
        for (int32_t x = 0; x < d.width; ++x) d.pixels.push_back(row[x] == '#' ? 1 : 0);
    return d;
}

TEST(Geometry, TraceRidgeStepFollowsAPlainLineAndStopsAtItsEnd) {
    const Drawing d = draw({".....", ".###.", "....."});
    // kNoPoint as the previous point excludes nothing. The left end's only neighbour is (2,1), so
    // count is 1 and point() is that pixel.
    auto s = kv::traceRidgeStep(d.image(), {1, 1}, kv::kNoPoint);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.point(), (Point{2, 1}));
    s = kv::traceRidgeStep(d.image(), {2, 1}, {1, 1});
    EXPECT_EQ(s.point(), (Point{3, 1}));
    s = kv::traceRidgeStep(d.image(), {3, 1}, {2, 1});
    // At the right end the only neighbour is the one just walked from, so count is 0 and point()
    // stays on the end pixel.
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.point(), (Point{3, 1}));
    // A walk that keeps stepping after a stop stays where it stopped.
    s = kv::traceRidgeStep(d.image(), {3, 1}, {3, 1});
    EXPECT_EQ(s.count, 0);
}

TEST(Geometry, TraceRidgeStepTakesTheNorthPixelWhenNorthAndNorthEastAdjoin) {
    const Drawing d = draw({".....", "..##.", ".##..", "....."});
    // (2,2) entered from its west neighbour (1,2): other neighbours north (2,1)
    // and north-east (3,1).
    const auto s = kv::traceRidgeStep(d.image(), {2, 2}, {1, 2});
    // The two candidates touch each other, yet count is 1 rather than reporting a fork.
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.point(), (Point{2, 1}));
}

TEST(Geometry, TraceRidgeStepReportsForksAndJunctions) {
    const Drawing fork = draw({".....", ".#.#.", "..#..", "..#..", "....."});
    auto s = kv::traceRidgeStep(fork.image(), {2, 2}, {2, 3});
    // Two onward branches give count 2, and point() stays on the branch pixel instead of choosing
    // a branch.
    EXPECT_EQ(s.count, 2);
    EXPECT_EQ(s.point(), (Point{2, 2}));
    const Drawing junction = draw({".....", ".#.#.", "..#..", ".#.#.", "....."});
    s = kv::traceRidgeStep(junction.image(), {2, 2}, {1, 3});
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.point(), (Point{2, 2}));
    // With no previous point, the four-armed junction still reports 3.
    s = kv::traceRidgeStep(junction.image(), {2, 2}, kv::kNoPoint);
    EXPECT_EQ(s.count, 3);
}

TEST(Geometry, TraceTreatsPixelsOutsideTheImageAsBackground) {
    const Drawing d = draw({"##", "#."});
    // Neighbours with an x or y of -1 fall outside the 2×2 image and count as background, which
    // leaves (0,1) as the only onward pixel.
    const auto s = kv::traceRidgeStep(d.image(), {0, 0}, {1, 0});
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.point(), (Point{0, 1}));
}

TEST(Geometry, FirstRidgeNeighbourInScanOrderSkippingExclusions) {
    const Drawing d = draw({".....", ".#.#.", "..#..", "..#..", "....."});
    // Neighbours are scanned top row first, left to right, so (1,1) precedes (3,1), then (2,3). Up
    // to two points can be excluded.
    EXPECT_EQ(kv::firstRidgeNeighbour(d.image(), {2, 2}), (Point{1, 1}));
    EXPECT_EQ(kv::firstRidgeNeighbour(d.image(), {2, 2}, {1, 1}), (Point{3, 1}));
    EXPECT_EQ(kv::firstRidgeNeighbour(d.image(), {2, 2}, {3, 1}, {1, 1}), (Point{2, 3}));
    const Drawing lone = draw({"...", ".#.", "..."});
    // A pixel with no ridge neighbour returns itself.
    EXPECT_EQ(kv::firstRidgeNeighbour(lone.image(), {1, 1}), (Point{1, 1}));
}

}  // namespace
