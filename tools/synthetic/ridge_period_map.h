// The ridge period of a master finger across its area: a period drawn per
// finger, a little longer towards the first joint, wandering slowly.
#pragma once

#include "random_source.h"

namespace kvsynth {

class RidgePeriodMap {
public:
    RidgePeriodMap(uint64_t seed, double centreY, double meanPeriod, int32_t width, int32_t height);
    double periodAt(double x, double y) const;
    double meanPeriod() const { return meanPeriod_; }

private:
    double centreY_;
    double meanPeriod_;
    SmoothNoise wander_;
};

}  // namespace kvsynth
