// A master finger: outline, class and singular points, ridge directions and
// periods, and the ridges grown along them.
#include "synthetic_fingerprint.h"

#include "orientation_model.h"
#include "portable_math.h"
#include "random_source.h"
#include "ridge_growth.h"
#include "ridge_period_map.h"

#include <algorithm>
#include <cmath>

namespace kvsynth {

namespace {

// Tags of what is drawn from a finger's seed.
enum SeedTag : uint64_t { kShapeTag = 1, kPeriodTag, kRidgeNoiseTag };

// The ridges fill the area in a few passes; the rest let them settle into
// long, even lines (with fewer passes they stay patchy and the impressions
// of one finger differ far more than real ones do).
constexpr int32_t kGrowthPasses = 24;
// Ridges are grown this far (pixels) beyond the outline, so that they reach
// it at full height.
constexpr double kGrowthMargin = 12;

FingerShape drawShape(RandomSource& random) {
    FingerShape shape;
    shape.centreX = kMasterWidth / 2.0 + 4 * random.normal();
    shape.centreY = kMasterHeight / 2.0 + 6 * random.normal();
    shape.halfWidth = random.uniform(112, 138);
    shape.top = random.uniform(150, 180);
    shape.bottom = random.uniform(185, 230);
    return shape;
}

GrowthArea growthArea(const FingerShape& shape, const OrientationModel& orientation, const RidgePeriodMap& periods) {
    GrowthArea area;
    area.width = kMasterWidth;
    area.height = kMasterHeight;
    area.rowStart.assign(kMasterHeight, 0);
    area.rowEnd.assign(kMasterHeight, 0);
    area.filters.assign(static_cast<std::size_t>(kMasterWidth) * kMasterHeight, 0);
    const double grownReach = 1.0 + kGrowthMargin / shape.halfWidth;
    for (int32_t y = 0; y < kMasterHeight; ++y) {
        int32_t start = kMasterWidth;
        int32_t end = 0;
        for (int32_t x = 0; x < kMasterWidth; ++x) {
            if (shape.reach(x, y) > grownReach) continue;
            start = std::min(start, x);
            end = x + 1;
            area.filters[static_cast<std::size_t>(y) * kMasterWidth + x] =
                ridgeFilterIndex(orientation.ridgeAngle(x, y), periods.periodAt(x, y));
        }
        area.rowStart[y] = std::min(start, end);
        area.rowEnd[y] = end;
    }
    return area;
}

}  // namespace

double FingerShape::reach(double x, double y) const {
    const double u = (x - centreX) / halfWidth;
    if (y <= centreY) {
        const double v = (y - centreY) / top;
        return std::sqrt(u * u + v * v);
    }
    // Below the centre the sides run nearly straight: a superellipse of
    // degree four.
    const double v = (y - centreY) / bottom;
    return std::sqrt(std::sqrt(u * u * u * u + v * v * v * v));
}

MasterFinger generateMaster(uint64_t seed, int32_t finger) {
    MasterFinger master;
    master.seed = seed;
    master.finger = finger;
    const uint64_t fingerKey = static_cast<uint32_t>(finger);
    RandomSource shapeRandom(deriveSeed(seed, fingerKey, kShapeTag));
    master.shape = drawShape(shapeRandom);
    master.fingerClass = drawFingerClass(shapeRandom);
    const OrientationModel orientation(master.fingerClass, master.shape.centreX, master.shape.centreY, kMasterWidth,
                                       kMasterHeight, shapeRandom);
    master.cores = orientation.cores();
    master.deltas = orientation.deltas();
    master.meanPeriod = shapeRandom.uniform(8.2, 10.4);
    const RidgePeriodMap periods(deriveSeed(seed, fingerKey, kPeriodTag), master.shape.centreY, master.meanPeriod,
                                 kMasterWidth, kMasterHeight);
    master.ridges = growRidges(growthArea(master.shape, orientation, periods),
                               deriveSeed(seed, fingerKey, kRidgeNoiseTag), kGrowthPasses);
    return master;
}

}  // namespace kvsynth
