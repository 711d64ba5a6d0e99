/*
 * Implements the integer geometry: a bisection square root, an arctangent that searches the
 * tangent table, directions, means and table sines built on it, and compile-time tables of
 * distances and angles for small offsets. It also takes one step along a ridge, in two forms.
 * traceRidgeStepPlain examines neighbours one by one. traceRidgeStep packs them into an 8-bit code
 * and looks the answer up in kStepTable, built at compile time by stepOfCode with the same rules
 * relative to the current pixel.
 */
#include "algorithm/features/geometry.h"

#include <algorithm>
#include <cstdlib>

namespace kv {

// constexpr so that the tables of nearby points below can be built from it.
constexpr int32_t kTangentTable[90] = {
    0,   2,   4,   6,   8,   11,  13,  15,  17,  20,  22,  24,   27,   29,   31,   34,   36,   39,
    41,  44,  46,  49,  51,  54,  56,  59,  62,  65,  68,  70,  73,   76,   79,   83,   86,   89,
    92,  96,  100, 103, 107, 111, 115, 119, 123, 128, 132, 137, 142,  147,  152,  158,  163,  169,
    176, 182, 189, 197, 204, 213, 221, 230, 240, 251, 262, 274, 287,  301,  316,  333,  351,  371,
    393, 418, 446, 477, 513, 554, 602, 658, 725, 808, 910, 1042, 1217, 1463, 1830, 2442, 3665, 7333};

// Indexed by whole degrees 0..90; sinDeg folds every other angle into this range.
const float kSineTable[91] = {
    0.000000f, 0.017452f, 0.034899f, 0.052336f, 0.069756f, 0.087156f, 0.104528f, 0.121869f, 0.139173f,
    0.156434f, 0.173648f, 0.190809f, 0.207912f, 0.224951f, 0.241922f, 0.258819f, 0.275637f, 0.292372f,
    0.309017f, 0.325568f, 0.342020f, 0.358368f, 0.374607f, 0.390731f, 0.406737f, 0.422618f, 0.438371f,
    0.453990f, 0.469472f, 0.484810f, 0.500000f, 0.515038f, 0.529919f, 0.544639f, 0.559193f, 0.573576f,
    0.587785f, 0.601815f, 0.615661f, 0.629320f, 0.642788f, 0.656059f, 0.669131f, 0.681998f, 0.694658f,
    0.707107f, 0.719340f, 0.731354f, 0.743145f, 0.754710f, 0.766044f, 0.777146f, 0.788011f, 0.798636f,
    0.809017f, 0.819152f, 0.829038f, 0.838671f, 0.848048f, 0.857167f, 0.866025f, 0.874620f, 0.882948f,
    0.891007f, 0.898794f, 0.906308f, 0.913545f, 0.920505f, 0.927184f, 0.933580f, 0.939693f, 0.945519f,
    0.951057f, 0.956305f, 0.961262f, 0.965926f, 0.970296f, 0.974370f, 0.978148f, 0.981627f, 0.984808f,
    0.987688f, 0.990268f, 0.992546f, 0.994522f, 0.996195f, 0.997564f, 0.998630f, 0.999391f, 0.999848f,
    1.000000f};

namespace {

// Largest r with r * r <= n (0 for n <= 0), by bisection on [0, 46341).
constexpr int32_t floorSquareRoot(int32_t n) {
    if (n <= 0) return 0;
    int32_t lo = 0;
    // 46341 squared exceeds the largest int32_t, so every root lies below it, and the 64-bit
    // product keeps mid * mid from overflowing; n = 10 ends with lo = 3.
    int32_t hi = 46341;
    while (hi - lo > 1) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (static_cast<int64_t>(mid) * mid <= n)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

constexpr int64_t absoluteDifference(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// The degrees 0..90 whose tangent table entry lies nearest a = |128 dy / dx|:
// the search of approxAtan without the sign.
constexpr int32_t degreesOfTangent(int64_t a) {
    if (a == 0) return 0;
    // Above the last entry (89 degrees) the angle is 90.
    if (a > kTangentTable[89]) return 90;
    int32_t lo = 0;
    int32_t hi = 89;
    do {
        const int32_t mid = (lo + hi) >> 1;
        if (a > kTangentTable[mid])
            lo = mid + 1;
        else
            hi = mid - 1;
    } while (lo < hi);
    // At 0 and 89 one neighbour would lie outside the table, so the search's index stands.
    if (lo == 0 || lo == 89) return lo;
    // Only lo - 1, lo and lo + 1 are compared, and the lower index is kept on ties: a = 130 lies 2
    // from both 128 (45) and 132 (46), and gives 45.
    int32_t best = lo - 1;
    int64_t bestDifference = absoluteDifference(kTangentTable[lo - 1], a);
    for (int32_t k = lo; k <= lo + 1; ++k) {
        const int64_t difference = absoluteDifference(kTangentTable[k], a);
        if (difference < bestDifference) {
            best = k;
            bestDifference = difference;
        }
    }
    return best;
}

}  // namespace

int32_t intSqrt(int32_t n) { return floorSquareRoot(n); }

int32_t approxAtan(int32_t dy, int32_t dx) {
    if (dx == 0) return dy == 0 ? 0 : (dy < 0 ? -90 : 90);
    // The quotient truncates towards zero and the sign is applied after the lookup: dy = 5, dx = 5
    // gives 128 and 45, while dy = -5, dx = 5 gives -45.
    const int64_t q = (int64_t{128} * dy) / dx;
    return q < 0 ? -degreesOfTangent(-q) : degreesOfTangent(q);
}

int32_t directionBetween(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // Equal points land here too and give 90.
    if (x1 == x0) return y1 < y0 ? 270 : 90;
    const int32_t a = approxAtan(y1 - y0, x1 - x0);
    // Left half: (0, 0) to (-5, -5) gives 45 + 180 = 225.
    if (x1 < x0) return a + 180;
    if (y1 >= y0) return a;
    // Right and up: a in -90..0 moves to 270..360; dy = -1, dx = 200 truncates to q = 0 and gives
    // 360.
    return a + 360;
}

int32_t meanDirection(int32_t a, int32_t b) {
    int32_t t = a + b;
    // Directions more than half a turn apart are averaged across 0: 350 and 10 give (360 + 360) /
    // 2 = 360, folded to 0, while 10 and 30 give 20.
    if (std::abs(a - b) > 180) t += 360;
    const int32_t m = t / 2;
    return m >= 360 ? m - 360 : m;
}

float sinDeg(int32_t a) {
    if (a >= 360) {
        a %= 360;
    } else if (a < 0) {
        // Negative angles gain just enough whole turns: -30 becomes 330 and -400 becomes 320.
        a += 360 * ((359 - a) / 360);
    }
    // Each quadrant mirrors into 0..90: 200 gives -sin 20.
    if (a <= 90) return kSineTable[a];
    if (a <= 180) return kSineTable[180 - a];
    if (a <= 270) return -kSineTable[a - 180];
    return -kSineTable[360 - a];
}

// cosDeg(180) is sinDeg(-90), which folds to 270 and gives -1.
float cosDeg(int32_t a) { return sinDeg(90 - a); }

namespace {

// Floors of the distances for offsets 0..65; the largest, 91 at (65, 65), fits a byte.
constexpr NearTable nearDistances() {
    NearTable t{};
    for (int32_t dx = 0; dx <= kNearReach; ++dx)
        for (int32_t dy = 0; dy <= kNearReach; ++dy)
            t.values[dx][dy] = static_cast<uint8_t>(floorSquareRoot(dx * dx + dy * dy));
    return t;
}

template <class Table, int32_t Reach>
constexpr Table angleTable() {
    Table t{};
    for (int32_t dy = 0; dy <= Reach; ++dy) {
        // The dx = 0 column follows approxAtan: 90, or 0 for the zero offset. Other columns reuse
        // its search on the nonnegative quotient, so in the vector table dy = 100, dx = 1 gives
        // 12800, past the last entry, hence 90.
        t.values[dy][0] = static_cast<uint8_t>(dy == 0 ? 0 : 90);
        for (int32_t dx = 1; dx <= Reach; ++dx)
            t.values[dy][dx] = static_cast<uint8_t>(degreesOfTangent(128 * dy / dx));
    }
    return t;
}

}  // namespace

constexpr NearTable kNearDistanceTable = nearDistances();
constexpr NearTable kNearAtanTable = angleTable<NearTable, kNearReach>();
constexpr VectorAtanTable kVectorAtanTable = angleTable<VectorAtanTable, kVectorReach>();

namespace {

// The eight neighbours in scan order: the row above, the row itself, the row
// below; each from the left.
constexpr Point kScanOrder[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

bool touchesEdgeOn(Point p, Point previous) {
    return (p.y == previous.y && std::abs(p.x - previous.x) == 1) ||
           (p.x == previous.x && std::abs(p.y - previous.y) == 1);
}

}  // namespace

TraceResult traceRidgeStepPlain(const RidgeImage& image, Point at, Point previous) {
    if (at == previous) return {at.x, at.y, 0};
    Point found[2];
    int32_t count = 0;
    for (const Point& offset : kScanOrder) {
        const Point n{at.x + offset.x, at.y + offset.y};
        if (n == previous || !image.isRidge(n.x, n.y)) continue;
        // A third candidate stops the scan: count 3 and no move.
        if (count == 2) return {at.x, at.y, 3};
        found[count++] = n;
    }
    if (count == 0) return {at.x, at.y, 0};
    if (count == 1) return {found[0].x, found[0].y, 1};
    const Point n0 = found[0];
    const Point n1 = found[1];
    // Of two candidates, one that shares an edge with previous is passed over and the walk goes to
    // the other.
    if (touchesEdgeOn(n0, previous)) return {n1.x, n1.y, 1};
    if (touchesEdgeOn(n1, previous)) return {n0.x, n0.y, 1};
    // For two candidates side by side, the walk moves to the one straight above or below at: at
    // (5, 5) with (5, 4) and (6, 4) it goes to (5, 4).
    if (n0.y == n1.y && std::abs(n0.x - n1.x) == 1) return {at.x, n0.y, 1};
    // Likewise, a pair stacked in a column sends the walk to the one level with at.
    if (n0.x == n1.x && std::abs(n0.y - n1.y) == 1) return {n0.x, at.y, 1};
    // Two separate candidates mean a fork, and the walk stays.
    return {at.x, at.y, 2};
}

namespace {

// One step in relative terms: the ridge neighbours as a code over the scan
// order (bit i for kScanOrder[i]) and the neighbour the walk came from (0..7,
// or kFarPrevious when it lies three or more pixels away, too far to be a
// neighbour or to touch one); the answer packed as count | (dx + 1) << 2 |
// (dy + 1) << 4, exactly as traceRidgeStepPlain decides it.
constexpr int32_t kFarPrevious = 8;

// dx = 1, dy = -1, count 1 packs to 1 | 2 << 2 | 0 << 4 = 9.
constexpr uint8_t packStep(int32_t dx, int32_t dy, int32_t count) {
    return static_cast<uint8_t>(count | (dx + 1) << 2 | (dy + 1) << 4);
}

constexpr bool touchesEdgeOnRelative(Point p, Point previous, bool previousNear) {
    if (!previousNear) return false;
    return (p.y == previous.y && (p.x - previous.x == 1 || previous.x - p.x == 1)) ||
           (p.x == previous.x && (p.y - previous.y == 1 || previous.y - p.y == 1));
}

constexpr uint8_t stepOfCode(int32_t code, int32_t previousIndex) {
    const bool previousNear = previousIndex != kFarPrevious;
    // A far previous point sits where no offset can equal it, and it touches nothing.
    const Point previous = previousNear ? kScanOrder[previousIndex] : Point{100, 100};
    Point found[2]{};
    int32_t count = 0;
    for (int32_t i = 0; i < 8; ++i) {
        if (i == previousIndex || ((code >> i) & 1) == 0) continue;
        if (count == 2) return packStep(0, 0, 3);
        found[count++] = kScanOrder[i];
    }
    if (count == 0) return packStep(0, 0, 0);
    if (count == 1) return packStep(found[0].x, found[0].y, 1);
    const Point n0 = found[0];
    const Point n1 = found[1];
    if (touchesEdgeOnRelative(n0, previous, previousNear)) return packStep(n1.x, n1.y, 1);
    if (touchesEdgeOnRelative(n1, previous, previousNear)) return packStep(n0.x, n0.y, 1);
    // Relative to at, which is (0, 0), (at.x, n0.y) is (0, n0.y).
    if (n0.y == n1.y && (n0.x - n1.x == 1 || n1.x - n0.x == 1)) return packStep(0, n0.y, 1);
    if (n0.x == n1.x && (n0.y - n1.y == 1 || n1.y - n0.y == 1)) return packStep(n0.x, 0, 1);
    return packStep(0, 0, 2);
}

struct StepTable {
    uint8_t steps[256][kFarPrevious + 1];
};

constexpr StepTable buildStepTable() {
    StepTable t{};
    for (int32_t code = 0; code < 256; ++code)
        for (int32_t previous = 0; previous <= kFarPrevious; ++previous) t.steps[code][previous] = stepOfCode(code, previous);
    return t;
}
constexpr StepTable kStepTable = buildStepTable();

// Scan-order index of a neighbour offset (dx, dy), both in -1..1 and not
// both 0.
constexpr int32_t scanIndex(int32_t dx, int32_t dy) {
    // (1, 1) is cell 8 and index 7; cells after the centre shift down one.
    const int32_t cell = 3 * (dy + 1) + dx + 1;  // 0..8, 4 the centre
    return cell < 4 ? cell : cell - 1;
}

}  // namespace

TraceResult traceRidgeStep(const RidgeImage& image, Point at, Point previous) {
    const int32_t px = previous.x - at.x;
    const int32_t py = previous.y - at.y;
    // The larger offset; from 3 up, the previous point counts as far.
    const int32_t reach = std::max(std::abs(px), std::abs(py));
    if (reach == 0) return {at.x, at.y, 0};
    // A previous point two pixels away may touch a neighbour without being
    // one: the walks never pass one, so the plain form decides it.
    if (reach == 2) return traceRidgeStepPlain(image, at, previous);
    const int32_t previousIndex = reach == 1 ? scanIndex(px, py) : kFarPrevious;
    // Inner pixels read the neighbour bytes directly; edge pixels check bounds for each one.
    const int32_t code = image.isInner(at.x, at.y) ? ridgeNeighbourCode(image, at.x, at.y)
                                                   : ridgeNeighbourCodeAtEdge(image, at.x, at.y);
    const uint8_t step = kStepTable.steps[code][previousIndex];
    // Step 9 unpacks to dx = 2 - 1 = 1, dy = 0 - 1 = -1 and count 1.
    return {at.x + ((step >> 2) & 3) - 1, at.y + ((step >> 4) & 3) - 1, step & 3};
}

Point firstRidgeNeighbour(const RidgeImage& image, Point at, Point excluded1, Point excluded2) {
    for (const Point& offset : kScanOrder) {
        const Point n{at.x + offset.x, at.y + offset.y};
        if (n == excluded1 || n == excluded2 || !image.isRidge(n.x, n.y)) continue;
        return n;
    }
    return at;
}

}  // namespace kv
