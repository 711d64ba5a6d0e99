#include "algorithm/features/prepared_alignments.h"

#include "algorithm/features/geometry.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

namespace {

// Coinciding minutiae: a direction difference below 13 and a distance
// below 7 (so both offsets below 7).
constexpr int32_t kCoincidingAngle = 13;
constexpr int32_t kCoincidingDistance = 7;

// The template units (inclusive) that a set's padded box covers on the
// grid: markBox's cells, four units each, the last ones cut at the frame.
struct UnitRange {
    int32_t first;
    int32_t last;
};

struct Box {
    UnitRange x;
    UnitRange y;
};

Box boxOf(const AlignmentSet& set) { return {{set.boxLeft, set.boxRight}, {set.boxTop, set.boxBottom}}; }

// Whether the overlap grid of the two sets is nothing but their two boxes,
// each cell read exactly where it was marked: the same frame, whose width is
// a whole number of cells, and no cell past the grid's block. A moved
// minutia then lies inside its frame on a cell of a box exactly when its
// position lies within the box's units.
bool gridIsTheBoxes(const AlignmentSet& a, const AlignmentSet& b) {
    return a.frameWidth == b.frameWidth && a.frameHeight == b.frameHeight && a.frameWidth % 4 == 0 &&
           a.frameWidth <= 4 * kGridMaxColumns && a.frameHeight <= 4 * kGridMaxRows;
}

// Where a turn takes the set's minutiae: xs and ys (kLaneMinutiae each,
// those past the count undefined); returns how many land inside the box.
// Where a turn takes the set's minutiae, one by one: xs and ys; returns how
// many positions `inside` accepts.
template <typename Inside>
int32_t turnAndCount(const AlignmentSet& set, const AlignmentTurn& turn, int32_t* xs, int32_t* ys, Inside inside) {
    int32_t count = 0;
    for (int32_t k = 0; k < set.count; ++k) {
        const int32_t x = (set.x(k) * turn.cosI - set.y(k) * turn.sinI + turn.tx) >> 10;
        const int32_t y = (set.y(k) * turn.cosI + set.x(k) * turn.sinI + turn.ty) >> 10;
        xs[k] = x;
        ys[k] = y;
        count += inside(x, y) ? 1 : 0;
    }
    return count;
}

#if defined(__SSE2__)
// The number of lanes set in a mask of four (the processor's own count is
// not part of the baseline instruction set).
constexpr uint8_t kLanesSet[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
#endif

int32_t turnIntoBox(const AlignmentSet& set, const AlignmentTurn& turn, const Box& box, int32_t* xs, int32_t* ys) {
#if defined(__SSE2__)
    // (x, y) pairs times (cos, -sin) and (sin, cos), summed in pairs: the
    // 32-bit x cos - y sin and x sin + y cos of four minutiae at once.
    const __m128i toX = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-turn.sinI) << 16) |
                                                            (static_cast<uint32_t>(turn.cosI) & 0xFFFF)));
    const __m128i toY = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(turn.cosI) << 16) |
                                                            (static_cast<uint32_t>(turn.sinI) & 0xFFFF)));
    const __m128i tx = _mm_set1_epi32(turn.tx);
    const __m128i ty = _mm_set1_epi32(turn.ty);
    const __m128i xBelow = _mm_set1_epi32(box.x.first - 1);
    const __m128i xAbove = _mm_set1_epi32(box.x.last + 1);
    const __m128i yBelow = _mm_set1_epi32(box.y.first - 1);
    const __m128i yAbove = _mm_set1_epi32(box.y.last + 1);
    int32_t inside = 0;
    for (int32_t k = 0; k < set.count; k += 4) {
        const __m128i positions = _mm_loadu_si128(reinterpret_cast<const __m128i*>(set.positions + 2 * k));
        const __m128i x = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(positions, toX), tx), 10);
        const __m128i y = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(positions, toY), ty), 10);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xs + k), x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ys + k), y);
        const __m128i within = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(x, xBelow), _mm_cmplt_epi32(x, xAbove)),
                                             _mm_and_si128(_mm_cmpgt_epi32(y, yBelow), _mm_cmplt_epi32(y, yAbove)));
        // Lanes past the count do not count.
        const uint32_t lanes = (1u << std::min(set.count - k, 4)) - 1;
        inside += kLanesSet[static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(within))) & lanes];
    }
    return inside;
#else
    return turnAndCount(set, turn, xs, ys, [&](int32_t x, int32_t y) {
        return (x >= box.x.first) & (x <= box.x.last) & (y >= box.y.first) & (y <= box.y.last);
    });
#endif
}

// The same on any grid: alignAndCount's test of each moved minutia.
int32_t turnOntoGrid(const AlignmentSet& set, const AlignmentTurn& turn, const OverlapGrid& grid, uint8_t gridBit,
                     int32_t* xs, int32_t* ys) {
    const int32_t cellsPerRow = set.frameWidth >> 2;
    return turnAndCount(set, turn, xs, ys, [&](int32_t x, int32_t y) {
        return x >= 0 && x < set.frameWidth && y >= 0 && y < set.frameHeight &&
               (grid.at((y >> 2) * cellsPerRow + (x >> 2)) & gridBit) != 0;
    });
}

// What scoreAlignment's first pass leaves: the candidate pairs that
// coincide under the alignment, their weights and their marks.
struct FirstPass {
    int32_t total;  // T so far
    int32_t pairsMatched;  // K1
    uint64_t matchedA;
    uint64_t matchedB;
};

FirstPass coincidingPairs(const AlignmentSet& a, const int32_t* xs, const int32_t* ys, const AlignmentSet& b,
                          int32_t theta, const CandidatePair* pairs, int32_t pairCount) {
    FirstPass pass{0, 0, 0, 0};
    for (int32_t p = 0; p < pairCount; ++p) {
        const int32_t i = pairs[p].a;
        const int32_t j = pairs[p].b;
        const int32_t dx = a.x(i) - xs[j];
        const int32_t dy = a.y(i) - ys[j];
        if (std::abs(dx) >= kCoincidingDistance || std::abs(dy) >= kCoincidingDistance) continue;
        const int32_t delta = foldedDifference(a.directions[i], turnedDirection(b.directions[j], theta));
        const int32_t d = nearDistance(dx, dy);
        if (delta < kCoincidingAngle && d < kCoincidingDistance) {
            pass.matchedA |= uint64_t{1} << i;
            pass.matchedB |= uint64_t{1} << j;
            pass.total += coincidenceWeight(d, delta) * pairs[p].support;
            ++pass.pairsMatched;
        }
    }
    return pass;
}

// Whether every direction of both sets lies within 0..359, as the
// extraction writes them. A turned direction then lies within 0..361, two
// directions differ by at most 361, and the weight of two coinciding
// minutiae is at most kLargestWeight (with a folded difference of -1 it is
// 88 below distance 4 and at most 88 + 3 - 28 from there). Other
// directions, up to 511, fold to larger negative differences and weigh more.
bool directionsWithinATurn(const AlignmentSet& a, const AlignmentSet& b) {
    return a.largestDirection < 360 && b.largestDirection < 360;
}

// The largest score the alignment can reach after its first pass: the
// second pass adds at most one weight per free moved minutia, each at most
// kLargestWeight, and stops once the list holds more than kSecondPassLimit;
// the score grows with T and K.
int32_t scoreBound(const FirstPass& pass, int32_t movedCount, int32_t overlap, int32_t pairCount) {
    const int32_t freeB = movedCount - pass.pairsMatched;
    const int32_t added = std::min(std::max(1, kSecondPassLimit + 1 - pass.pairsMatched), freeB);
    return alignmentScoreFormula(pass.total + kLargestWeight * added, pass.pairsMatched + added, overlap,
                                 pass.pairsMatched, pairCount);
}

// scoreAlignment's second pass and score, after the first pass.
int32_t finishAlignment(const AlignmentSet& a, const MinutiaBlocks& blocksA, const int32_t* xs, const int32_t* ys,
                        const AlignmentSet& b, int32_t theta, FirstPass pass, int32_t overlap, int32_t pairCount) {
    constexpr int32_t kReach = kBlockReach;
    int32_t total = pass.total;
    int32_t entries = pass.pairsMatched;
    uint64_t matchedA = pass.matchedA;
    uint64_t matchedB = pass.matchedB;
    // The free moved minutiae within reach of each free A minutia along
    // both axes; `reached` marks the A minutiae with any.
    uint64_t near[kMaxMinutiae] = {};
    uint64_t reached = 0;
    for (int32_t j = 0; j < b.count; ++j) {
        if ((matchedB >> j & 1) != 0) continue;
        const int32_t x = xs[j];
        const int32_t y = ys[j];
        // The located minutiae around (x, y) are all within reach.
        uint64_t around = 0;
        if (x >= kBlockOrigin && y >= kBlockOrigin && x - kBlockOrigin < kBlockPositions &&
            y - kBlockOrigin < kBlockPositions)
            around = blocksA.columns[x - kBlockOrigin] & blocksA.rows[y - kBlockOrigin] & ~matchedA;
        reached |= around;
        for (; around != 0; around &= around - 1) near[std::countr_zero(around)] |= uint64_t{1} << j;
        // Those that could not be located, one by one.
        for (uint64_t elsewhere = blocksA.elsewhere & ~matchedA; elsewhere != 0; elsewhere &= elsewhere - 1) {
            const int32_t i = std::countr_zero(elsewhere);
            const uint64_t within =
                static_cast<uint64_t>((std::abs(a.x(i) - x) <= kReach) & (std::abs(a.y(i) - y) <= kReach));
            near[i] |= within << j;
            reached |= within << i;
        }
    }
    // Each A minutia in order against the free moved ones in order, until a
    // weight makes the list longer than kSecondPassLimit.
    for (uint64_t pending = reached; pending != 0; pending &= pending - 1) {
        const int32_t i = std::countr_zero(pending);
        for (uint64_t candidates = near[i] & ~matchedB; candidates != 0; candidates &= candidates - 1) {
            const int32_t j = std::countr_zero(candidates);
            const int32_t delta = foldedDifference(a.directions[i], turnedDirection(b.directions[j], theta));
            if (delta >= kCoincidingAngle) continue;
            const int32_t d = nearDistance(a.x(i) - xs[j], a.y(i) - ys[j]);
            if (d >= kCoincidingDistance) continue;
            matchedA |= uint64_t{1} << i;
            matchedB |= uint64_t{1} << j;
            int32_t w = coincidenceWeight(d, delta);
            if (a.types[i] != b.types[j]) w /= 2;
            total += w;
            if (++entries > kSecondPassLimit)
                return alignmentScoreFormula(total, entries, overlap, pass.pairsMatched, pairCount);
        }
    }
    return alignmentScoreFormula(total, entries, overlap, pass.pairsMatched, pairCount);
}

}  // namespace

void prepareAlignmentSet(const MinutiaSet& set, AlignmentSet& out) {
    out = AlignmentSet{};
    out.count = std::clamp<int32_t>(set.count, 0, kMaxMinutiae);
    out.frameWidth = set.frameWidth;
    out.frameHeight = set.frameHeight;
    for (int32_t k = 0; k < out.count; ++k) {
        const MinutiaSet::Minutia& m = set.minutiae[k];
        out.positions[2 * k] = static_cast<int16_t>(m.x);
        out.positions[2 * k + 1] = static_cast<int16_t>(m.y);
        out.directions[k] = static_cast<int16_t>(m.direction);
        out.types[k] = m.type;
        out.largestDirection = std::max(out.largestDirection, m.direction);
    }
    // The box's cells, as units.
    BoxCells box;
    if (!paddedBoxCells(set, box)) {
        out.boxLeft = out.boxTop = 1;
        out.boxRight = out.boxBottom = 0;
        return;
    }
    out.boxLeft = 4 * box.left;
    out.boxRight = std::min(4 * box.right + 3, set.frameWidth - 1);
    out.boxTop = 4 * box.top;
    out.boxBottom = std::min(4 * box.bottom + 3, set.frameHeight - 1);
}

void restoreMinutiaSet(const AlignmentSet& set, MinutiaSet& out) {
    out.count = set.count;
    out.capacity = kMaxMinutiae;
    out.quality = 0;
    out.frameWidth = set.frameWidth;
    out.frameHeight = set.frameHeight;
    for (int32_t k = 0; k < set.count; ++k)
        out.minutiae[k] = {set.directions[k], set.x(k), set.y(k), set.types[k]};
}

int32_t scorePreparedAlignments(const AlignmentSet& a, const AlignmentSet& b, const CandidatePair* pairs,
                                int32_t pairCount, int32_t floor) {
    constexpr int32_t kBestScore = 100;
    const bool boxes = gridIsTheBoxes(a, b);
    // Without the bound on the weights, only the cap ends the alignments early.
    const bool bounded = directionsWithinATurn(a, b);
    // The sets themselves for the grid, when it is more than the boxes, and
    // for locating A's minutiae, when an alignment gets that far.
    MinutiaSet setA;
    bool restoredA = false;
    auto restoreA = [&] {
        if (!restoredA) restoreMinutiaSet(a, setA);
        restoredA = true;
    };
    uint8_t cells[kGridMaxCells];
    OverlapGrid grid{cells, 0, 0};
    if (!boxes) {
        MinutiaSet setB;
        restoreMinutiaSet(b, setB);
        restoreA();
        grid = buildOverlapGrid(setA, setB, cells);
    }
    MinutiaBlocks blocksA;
    bool located = false;
    alignas(16) int32_t xs[kLaneMinutiae];
    alignas(16) int32_t ys[kLaneMinutiae];
    alignas(16) int32_t unusedXs[kLaneMinutiae];
    alignas(16) int32_t unusedYs[kLaneMinutiae];
    int32_t best = 0;
    for (int32_t p = 0; p < std::min(pairCount, kAlignedPairs); ++p) {
        const int32_t pa = pairs[p].a;
        const int32_t pb = pairs[p].b;
        int32_t turn = a.directions[pa] - b.directions[pb];
        if (turn < 0) turn += 360;
        for (int32_t step = -kAngleStep; step <= kAngleStep; step += kAngleStep) {
            const int32_t theta = turn + step;
            // B turned about b onto a, counted on A's box.
            const AlignmentTurn turnB = alignmentTurn(b.x(pb), b.y(pb), a.x(pa), a.y(pa), theta);
            const int32_t countB = boxes ? turnIntoBox(b, turnB, boxOf(a), xs, ys)
                                         : turnOntoGrid(b, turnB, grid, kGridBoxA, xs, ys);
            const FirstPass pass = coincidingPairs(a, xs, ys, b, theta, pairs, pairCount);
            // No pair coincides: the score is 0.
            if (pass.pairsMatched == 0) continue;
            // Only a score above the best so far and at least the floor
            // matters; the overlap is at least countB.
            const int32_t wanted = bounded ? std::max(best + 1, floor) : 0;
            if (scoreBound(pass, b.count, std::max(countB, 1), pairCount) < wanted) continue;
            // A turned about a onto b, counted on B's box.
            const AlignmentTurn turnA = alignmentTurn(a.x(pa), a.y(pa), b.x(pb), b.y(pb), -theta);
            const int32_t countA = boxes ? turnIntoBox(a, turnA, boxOf(b), unusedXs, unusedYs)
                                         : turnOntoGrid(a, turnA, grid, kGridBoxB, unusedXs, unusedYs);
            const int32_t overlap = std::max(countA, countB);
            if (overlap == 0 || scoreBound(pass, b.count, overlap, pairCount) < wanted) continue;
            if (!located) {
                restoreA();
                locateMinutiae(setA, blocksA);
                located = true;
            }
            best = std::max(best, finishAlignment(a, blocksA, xs, ys, b, theta, pass, overlap, pairCount));
            // No later alignment can do better than the cap.
            if (best == kBestScore) return best;
        }
    }
    return best;
}

}  // namespace kv
