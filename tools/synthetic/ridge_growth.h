// Ridges grown from noise by iterated oriented filtering: every pass filters
// each pixel with a Gabor filter tuned to the ridge direction and period at
// that pixel and clips the result, so that after a few passes parallel ridges
// of the right period fill the area, with endings and bifurcations where the
// direction and period force ridges to start or stop.
#pragma once

#include <cstdint>
#include <vector>

namespace kvsynth {

// Ridge values: +kRidgeCrest on the crest of a ridge, -kRidgeCrest in the
// middle of a valley.
inline constexpr int32_t kRidgeCrest = 1024;

// The filters: one per quantised direction and period.
inline constexpr int32_t kFilterDirections = 64;
inline constexpr double kFilterShortestPeriod = 6.0;
inline constexpr double kFilterPeriodStep = 0.5;
inline constexpr int32_t kFilterPeriods = 15;  // 6.0 .. 13.0 pixels

// The filter for a ridge direction (radians, any value; taken modulo pi) and
// a ridge period (pixels, clamped to the filters' range).
uint16_t ridgeFilterIndex(double ridgeAngle, double period);

struct GrowthArea {
    int32_t width = 0;
    int32_t height = 0;
    // Per row, the columns [rowStart, rowEnd) that are grown; outside them the
    // ridge value is 0.
    std::vector<int32_t> rowStart;
    std::vector<int32_t> rowEnd;
    // width x height filter indices, row-major (only those in the area are read).
    std::vector<uint16_t> filters;
};

// Grows ridges over the area from noise drawn with the seed, in the given
// number of passes. Result: width x height ridge values in
// -kRidgeCrest..kRidgeCrest, row-major.
std::vector<int16_t> growRidges(const GrowthArea& area, uint64_t seed, int32_t passes);

}  // namespace kvsynth
