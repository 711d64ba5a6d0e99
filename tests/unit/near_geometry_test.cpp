#include "algorithm/features/geometry.h"
#include "algorithm/features/minutiae.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// The tables of nearby points hold exactly what the searching routines give,
// for every offset they cover.
TEST(NearGeometry, TablesAgreeWithIntSqrtAndDirectionBetweenEverywhere) {
    for (int32_t dx = -kv::kNearReach; dx <= kv::kNearReach; ++dx) {
        for (int32_t dy = -kv::kNearReach; dy <= kv::kNearReach; ++dy) {
            ASSERT_EQ(kv::nearDistance(dx, dy), kv::intSqrt(dx * dx + dy * dy)) << dx << "," << dy;
            ASSERT_EQ(kv::nearDirection(dx, dy), kv::directionBetween(40, 70, 40 + dx, 70 + dy)) << dx << "," << dy;
        }
    }
    EXPECT_EQ(kv::nearDirection(0, 0), 90);  // as for two equal points
    EXPECT_EQ(kv::nearDirection(65, -1), 360);  // as directionBetween(0, 0, 65, -1)
}

TEST(NearGeometry, VectorAngleTableAgreesWithApproxAtan) {
    for (int32_t dy = -kv::kVectorReach; dy <= kv::kVectorReach; ++dy) {
        for (int32_t dx = 1; dx <= kv::kVectorReach; ++dx) {
            const int32_t a = kv::kVectorAtanTable.values[dy < 0 ? -dy : dy][dx];
            ASSERT_EQ(dy < 0 ? -a : a, kv::approxAtan(dy, dx)) << dy << "," << dx;
            ASSERT_EQ(dy > 0 ? -a : a, kv::approxAtan(dy, -dx)) << dy << "," << -dx;
        }
    }
}

// Every 3 x 3 neighbourhood, drawn into a 7 x 7 image at each of its nine
// places (inside, along each edge, in each corner), and every point the walk
// may come from within two pixels (and none): the step from the neighbour
// code and the class of the pixel are those worked out neighbour by neighbour.
TEST(NearGeometry, StepAndClassFromTheNeighbourCodeAgreeWithThePlainForms) {
    constexpr int32_t kSize = 7;
    const int32_t places[3] = {0, 3, kSize - 1};
    for (int32_t code = 0; code < 256; ++code) {
        for (const int32_t cy : places) {
            for (const int32_t cx : places) {
                std::array<uint8_t, kSize * kSize> pixels{};
                const kv::RidgeImage image{pixels.data(), kSize, kSize};
                pixels[cy * kSize + cx] = 1;
                int32_t bit = 0;
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0) continue;
                        const int32_t x = cx + dx, y = cy + dy;
                        if (((code >> bit++) & 1) && x >= 0 && y >= 0 && x < kSize && y < kSize)
                            pixels[y * kSize + x] = 1;
                    }
                const kv::Point at{cx, cy};
                for (int32_t py = -2; py <= 2; ++py)
                    for (int32_t px = -2; px <= 3; ++px) {
                        const kv::Point previous = px == 3 ? kv::kNoPoint : kv::Point{cx + px, cy + py};
                        const kv::TraceResult fast = kv::traceRidgeStep(image, at, previous);
                        const kv::TraceResult plain = kv::traceRidgeStepPlain(image, at, previous);
                        ASSERT_EQ(fast.count, plain.count) << code << " at " << cx << "," << cy << " from " << px << "," << py;
                        ASSERT_EQ(fast.point(), plain.point()) << code << " at " << cx << "," << cy << " from " << px << "," << py;
                    }
                if (cx == 3 && cy == 3) {
                    ASSERT_EQ(kv::ridgeNeighbourCode(image, cx, cy), code);
                    ASSERT_EQ(kv::classifyNeighbourCode(kv::ridgeNeighbourCode(image, cx, cy)),
                              kv::classifyRidgePixel(image, cx, cy)) << code;
                }
                ASSERT_EQ(kv::ridgeNeighbourCodeAtEdge(image, cx, cy) & code, kv::ridgeNeighbourCodeAtEdge(image, cx, cy));
            }
        }
    }
}

}  // namespace
