// Minutiae detection on the thinned ridge image: candidates, validation by
// walking their ridges, removal near rejected candidates and the finger's
// edge, quality, the cap at 50, and directions.
#pragma once

#include "algorithm/features/geometry.h"
#include "algorithm/image/extraction_context.h"

#include <cstdint>

namespace kv {

inline constexpr int32_t kMaxCandidates = 200;
inline constexpr int32_t kMaxDetectedMinutiae = 50;

struct DetectedMinutia {
    int32_t direction;  // degrees 0..359
    int32_t x;          // analysis pixels
    int32_t y;
    uint8_t type;       // 1 ending, 2 bifurcation
};

struct DetectionResult {
    DetectedMinutia minutiae[kMaxDetectedMinutiae];
    int32_t count;    // 0..50
    int32_t quality;  // 0..100
};

// -1 isolated, 0 ordinary ridge pixel, 1 ending, 2 bifurcation, 3 crossing or blob.
int32_t classifyRidgePixel(const RidgeImage& image, int32_t x, int32_t y);
// The same class looked up by the pixel's neighbour code (ridgeNeighbourCode);
// the candidate scan uses it.
int32_t classifyNeighbourCode(int32_t code);

int32_t isWellInside(int32_t width, int32_t height, int32_t x, int32_t y, int32_t margin,
                     const uint8_t* blockMap);

// The shape test of a bifurcation, on the fourth pixels of its three
// branches: the two branches that form the fork must run close together, so
// the smallest of the three (integer) distances must be at least 2 and at most
// a quarter of the sum of the other two, plus 2. A symmetric star fails.
bool forkTriangleAccepted(Point a, Point b, Point c);

int32_t endingDirection(const RidgeImage& image, int32_t x, int32_t y);
int32_t bifurcationDirection(const RidgeImage& image, int32_t x, int32_t y);

void detectMinutiae(const ExtractionContext& context, DetectionResult& result);
// The same with the candidate scan visiting every ridge pixel: the form the
// faster one (SSE2 where the compiler targets it) is tested against.
void detectMinutiaePlain(const ExtractionContext& context, DetectionResult& result);

}  // namespace kv
