#include "algorithm/features/geometry.h"

#include <gtest/gtest.h>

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

}  // namespace
