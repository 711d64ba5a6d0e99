// The alignments of a comparison (scoreAlignments) for templates prepared
// once: each set's positions laid out so that four minutiae turn at a time,
// the overlap grid read as the two padded boxes wherever the frames let the
// grid be just that, and alignments left out when a bound shows that they
// cannot raise the best score or cannot reach the score the caller asks for.
#pragma once

#include "algorithm/features/feature_template.h"
#include "algorithm/features/matcher_internal.h"

#include <cstdint>

namespace kv {

// 50 minutiae rounded up to whole groups of four.
inline constexpr int32_t kLaneMinutiae = 52;

// A set as its alignments read it.
struct AlignmentSet {
    int32_t count;  // 0..50
    int32_t frameWidth;
    int32_t frameHeight;
    // The template units the set's padded bounding box covers on the
    // overlap grid, cell by cell and within the frame (left > right when
    // there is none).
    int32_t boxLeft;
    int32_t boxRight;
    int32_t boxTop;
    int32_t boxBottom;
    // x and y of each minutia, zero past the count. No alignment beyond the
    // type's own is asked of the sets: the 32-bit Windows heap hands out
    // blocks on 8-byte boundaries.
    int16_t positions[2 * kLaneMinutiae];
    int16_t directions[kLaneMinutiae];
    int32_t largestDirection;  // 0 without minutiae
    uint8_t types[kLaneMinutiae];

    int32_t x(int32_t k) const { return positions[2 * k]; }
    int32_t y(int32_t k) const { return positions[2 * k + 1]; }
};

void prepareAlignmentSet(const MinutiaSet& set, AlignmentSet& out);
// The set again (its quality 0), as prepareAlignmentSet had it.
void restoreMinutiaSet(const AlignmentSet& set, MinutiaSet& out);

// scoreAlignments(setA, setB, pairs, pairCount, buildOverlapGrid(setA,
// setB)) for the sets a and b were prepared from, when that score is at
// least `floor`; otherwise a score below `floor` (with a floor of 0 or 1,
// always the score itself).
int32_t scorePreparedAlignments(const AlignmentSet& a, const AlignmentSet& b, const CandidatePair* pairs,
                                int32_t pairCount, int32_t floor);

}  // namespace kv
