#include "ridge_period_map.h"

namespace kvsynth {

namespace {

// How far the period wanders at random (share of the mean) and over what
// distance (pixels).
constexpr double kWander = 0.10;
constexpr double kWanderSpacing = 60;

}  // namespace

RidgePeriodMap::RidgePeriodMap(uint64_t seed, double centreY, double meanPeriod, int32_t width, int32_t height)
    : centreY_(centreY), meanPeriod_(meanPeriod), wander_(seed, width, height, kWanderSpacing) {}

double RidgePeriodMap::periodAt(double x, double y) const {
    // About 8 % longer 150 pixels below the centre than at it, 8 % shorter
    // above; and up to 10 % either way at random.
    const double slope = 0.08 * (y - centreY_) / 150.0;
    return meanPeriod_ * (1.0 + slope + kWander * wander_.at(x, y));
}

}  // namespace kvsynth
