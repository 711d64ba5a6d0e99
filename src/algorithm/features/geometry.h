// Integer geometry shared by image analysis, minutiae detection and matching:
// square root, table arctangent, directions between points in whole degrees,
// table sine and cosine, and single steps along a one-pixel-wide ridge.
//
// Directions are whole degrees from the +x axis (to the right) turning towards
// +y (down the image). Every routine is a pure function of its arguments and
// of constant tables; their exact rounding matters because thresholds
// elsewhere are tested against their results.
#pragma once

#include <cstdint>

namespace kv {

// 128 x tan(k degrees), integer part of the exact value, k = 0..89.
extern const int32_t kTangentTable[90];
// sin(k degrees) rounded to six decimals, single precision, k = 0..90.
extern const float kSineTable[91];

// floor(sqrt(n)); 0 for n <= 0.
int32_t intSqrt(int32_t n);

// Angle of dy / dx in whole degrees, -90..90, from the tangent table.
int32_t approxAtan(int32_t dy, int32_t dx);

// Direction from (x0, y0) to (x1, y1), 0..360 (360 occurs and means 0).
int32_t directionBetween(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// Mean of two directions, 0..359.
int32_t meanDirection(int32_t a, int32_t b);

// Sine and cosine of any whole number of degrees, from the table.
float sinDeg(int32_t a);
float cosDeg(int32_t a);

// Distances and directions between nearby points, looked up in tables built
// from intSqrt and approxAtan: the same values, without the search. Both
// offsets must lie within -kNearReach..kNearReach.
inline constexpr int32_t kNearReach = 65;
struct NearTable {
    uint8_t values[kNearReach + 1][kNearReach + 1];
};
// intSqrt(dx * dx + dy * dy), by |dx| and |dy|.
extern const NearTable kNearDistanceTable;
// approxAtan(|dy|, |dx|) (0..90), by |dy| and |dx|.
extern const NearTable kNearAtanTable;

// approxAtan(|dy|, |dx|) (0..90) for offsets up to kVectorReach, by |dy| and
// |dx|: the angles of the smoothed orientation vectors.
inline constexpr int32_t kVectorReach = 100;
struct VectorAtanTable {
    uint8_t values[kVectorReach + 1][kVectorReach + 1];
};
extern const VectorAtanTable kVectorAtanTable;

inline int32_t nearDistance(int32_t dx, int32_t dy) {
    return kNearDistanceTable.values[dx < 0 ? -dx : dx][dy < 0 ? -dy : dy];
}

// directionBetween(x, y, x + dx, y + dy).
inline int32_t nearDirection(int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) return 90;
    // approxAtan(dy, dx) is a = approxAtan(|dy|, |dx|) (90 for dx = 0), or -a
    // when dy and dx have opposite signs (for dy = 0, a is 0 and the sign
    // does not matter); the quadrant then adds 0, 180 or 360.
    const int32_t a = kNearAtanTable.values[dy < 0 ? -dy : dy][dx < 0 ? -dx : dx];
    const int32_t left = dx < 0 ? 1 : 0;
    const int32_t up = dy < 0 ? 1 : 0;
    return 180 * left + 360 * ((1 - left) & up) + a * (1 - 2 * (left ^ up));
}

struct Point {
    int32_t x;
    int32_t y;
    friend bool operator==(const Point&, const Point&) = default;
};

// "No point": the previous point of a walk's first step, an unused exclusion.
inline constexpr Point kNoPoint{-1, -1};

// One step along a ridge: the next point and a count. 0 the line ends here
// (the point returned is the one given), 1 it continues to the point
// returned, 2 it forks, 3 it branches into three or more.
struct TraceResult {
    int32_t x;
    int32_t y;
    int32_t count;
    Point point() const { return {x, y}; }
};

// A thinned ridge image: nonzero pixels are ridge. Neighbours outside the
// image count as background.
struct RidgeImage {
    const uint8_t* pixels;
    int32_t width;
    int32_t height;
    bool isRidge(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < width && y < height && pixels[y * width + x] != 0;
    }
    // Whether all eight neighbours of (x, y) lie inside the image.
    bool isInner(int32_t x, int32_t y) const { return x >= 1 && y >= 1 && x < width - 1 && y < height - 1; }
};

// The ridge neighbours of a pixel as eight bits in scan order (the row
// above, the row itself, the row below, each from the left): bit 0 upper
// left, 1 above, 2 upper right, 3 left, 4 right, 5 lower left, 6 below, 7
// lower right. For a pixel whose neighbours all lie inside the image.
inline int32_t ridgeNeighbourCode(const RidgeImage& image, int32_t x, int32_t y) {
    const uint8_t* above = image.pixels + (y - 1) * image.width + x;
    const uint8_t* row = above + image.width;
    const uint8_t* below = row + image.width;
    return (above[-1] != 0) | (above[0] != 0) << 1 | (above[1] != 0) << 2 | (row[-1] != 0) << 3 |
           (row[1] != 0) << 4 | (below[-1] != 0) << 5 | (below[0] != 0) << 6 | (below[1] != 0) << 7;
}

// The same for any pixel: neighbours outside the image count as background.
inline int32_t ridgeNeighbourCodeAtEdge(const RidgeImage& image, int32_t x, int32_t y) {
    return image.isRidge(x - 1, y - 1) | image.isRidge(x, y - 1) << 1 | image.isRidge(x + 1, y - 1) << 2 |
           image.isRidge(x - 1, y) << 3 | image.isRidge(x + 1, y) << 4 | image.isRidge(x - 1, y + 1) << 5 |
           image.isRidge(x, y + 1) << 6 | image.isRidge(x + 1, y + 1) << 7;
}

TraceResult traceRidgeStep(const RidgeImage& image, Point at, Point previous);
// The same step worked out neighbour by neighbour; traceRidgeStep looks the
// answer up by the neighbour code, and the tests hold the two together.
TraceResult traceRidgeStepPlain(const RidgeImage& image, Point at, Point previous);

// The first ridge neighbour of `at` in scan order that is neither excluded
// point; `at` itself when there is none.
Point firstRidgeNeighbour(const RidgeImage& image, Point at, Point excluded1 = kNoPoint,
                          Point excluded2 = kNoPoint);

}  // namespace kv
