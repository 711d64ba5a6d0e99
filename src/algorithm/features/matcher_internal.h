// The stages of template matching, one by one: overlap grid, relation tables,
// support of a minutia pair, candidate pairs, alignments and their scores.
// matchTemplates (matcher.h) runs them in order; they are declared here so
// that each can be checked on its own.
#pragma once

#include "algorithm/features/feature_template.h"

#include <algorithm>
#include <cstdint>

namespace kv {

inline constexpr int32_t kRelationRadius = 65;
inline constexpr int32_t kDistanceTolerance = 2;
inline constexpr int32_t kAngleTolerance = 9;
inline constexpr int32_t kMinimumSupport = 2;
inline constexpr int32_t kAlignedPairs = 5;   // pairs tried as alignments
inline constexpr int32_t kAngleStep = 3;      // alignments at dθ - 3, dθ, dθ + 3
inline constexpr int32_t kSecondPassLimit = 20;

// |a - b| folded onto a half turn: 360 minus it when above 180. (std::abs is
// not usable in constant expressions before C++23.)
constexpr int32_t foldedDifference(int32_t a, int32_t b) {
    const int32_t d = a > b ? a - b : b - a;
    return d > 180 ? 360 - d : d;
}

// Weight of two coinciding minutiae at distance d with direction difference delta.
inline int32_t coincidenceWeight(int32_t d, int32_t delta) {
    return d < 4 && delta < 8 ? 88 : 88 - 3 * delta - 7 * d;
}
inline constexpr int32_t kLargestWeight = 88;

// One relation of a minutia r to a neighbour c of the same set.
struct RelationEntry {
    uint8_t distance;  // 1..65; 0 marks an empty entry
    uint8_t angleR;    // low byte of βr: direction of r measured from the line r→c
    uint8_t angleC;    // low byte of βc: direction of c measured from the line c→r
    uint8_t flags;     // kRelation... bits
};
static_assert(sizeof(RelationEntry) == 4);

inline constexpr uint8_t kRelationFromBifurcation = 0x01;  // r is a bifurcation
inline constexpr uint8_t kRelationToBifurcation = 0x02;    // c is a bifurcation
inline constexpr uint8_t kRelationAngleRHigh = 0x40;       // bit 8 of βr
inline constexpr uint8_t kRelationAngleCHigh = 0x80;       // bit 8 of βc

inline int32_t relationAngleR(const RelationEntry& e) {
    return e.angleR + ((e.flags & kRelationAngleRHigh) != 0 ? 256 : 0);
}
inline int32_t relationAngleC(const RelationEntry& e) {
    return e.angleC + ((e.flags & kRelationAngleCHigh) != 0 ? 256 : 0);
}

// 50 rows of 50 entries; row r holds the relations of minutia r.
inline constexpr int32_t kRelationRowLength = kMaxMinutiae;
inline constexpr int32_t kRelationTableEntries = kMaxMinutiae * kRelationRowLength;
inline constexpr int32_t kRelationTableBytes = kRelationTableEntries * 4;  // 10000

// Clears the table, fills the relations of every pair closer than the radius
// and sorts the rows.
void buildRelationTable(const MinutiaSet& set, RelationEntry* table);

// The relations of a set as buildRelationTable finds them, before it hands
// them to their rows: for each pair r < c close enough, in that order, the
// relation of r to c and then that of c to r. Each has its distance, its
// whole angles βr and βc, its row (the minutia it belongs to) and its
// column (the neighbour).
struct RelationList {
    int32_t count;
    uint8_t distance[kRelationTableEntries];
    uint8_t row[kRelationTableEntries];
    uint8_t column[kRelationTableEntries];
    int16_t angleR[kRelationTableEntries];
    int16_t angleC[kRelationTableEntries];
};
static_assert(kMaxMinutiae * (kMaxMinutiae - 1) <= kRelationTableEntries);
void listRelations(const MinutiaSet& set, RelationList& list);

// The same relations a pair at a time: for each pair `first` < `second`
// close enough, in that order, the distance and the two angles of the
// relation of `first` to `second` (βr is angleFirst, βc angleSecond). Seen
// from `second`, the angles trade places.
inline constexpr int32_t kMaxRelationPairs = kMaxMinutiae * (kMaxMinutiae - 1) / 2;
struct PairRelations {
    int32_t count;
    uint8_t distance[kMaxRelationPairs];
    uint8_t first[kMaxRelationPairs];
    uint8_t second[kMaxRelationPairs];
    int16_t angleFirst[kMaxRelationPairs];
    int16_t angleSecond[kMaxRelationPairs];
};
void listPairRelations(const MinutiaSet& set, PairRelations& pairs);

// For each of the first `count` rows: non-empty entries to the front in
// column order, then ordered by decreasing distance (stable), zeros after.
void sortRelationRows(RelationEntry* table, int32_t count);

// Number of relations of row b of B's table that agree with one of row a of
// A's table, in distance and in both angles. nA and nB are the set counts.
int32_t countSupport(const RelationEntry* rowA, int32_t nA, const RelationEntry* rowB, int32_t nB);

// The support of every pair (a, b) of the same type: values[a][b]; and for
// each a, the mask of the b whose support reaches kMinimumSupport.
struct SupportTable {
    uint8_t values[kMaxMinutiae][kMaxMinutiae];
    uint64_t candidates[kMaxMinutiae];
};

// Fills the table with countSupport of every pair of minutiae of the same
// type (0 for pairs of different types, which are never candidates), from
// relation tables, pair by pair: the plain form of the count.
void countAllSupports(const MinutiaSet& setA, const RelationEntry* tableA, const MinutiaSet& setB,
                      const RelationEntry* tableB, SupportTable& supports);

// The same values for two sets whose minutiae are all ridge endings or
// bifurcations, in one sweep over B's pairs of relations; this is what
// matchTemplates uses.
void countPairSupports(const MinutiaSet& setA, const MinutiaSet& setB, SupportTable& supports);

// Whether two relation angles (0..511) agree (folded difference at most the
// tolerance), by their difference: agrees[difference + kLargestAngle].
inline constexpr int32_t kLargestAngle = 511;  // of a relation: directions are 9 bits
struct AngleAgreement {
    uint8_t agrees[2 * kLargestAngle + 1];
};
constexpr AngleAgreement angleAgreement() {
    AngleAgreement t{};
    for (int32_t d = -kLargestAngle; d <= kLargestAngle; ++d) {
        const int32_t magnitude = d < 0 ? -d : d;
        const int32_t folded = magnitude > 180 ? 360 - magnitude : magnitude;
        t.agrees[d + kLargestAngle] = folded <= kAngleTolerance ? 1 : 0;
    }
    return t;
}
inline constexpr AngleAgreement kAngleAgreement = angleAgreement();

// Relation angles in bins of 8 degrees, one bit each: relations whose βc
// lie in no bin that holds an angle agreeing with a given βc have none that
// agrees with it.
inline constexpr int32_t kAngleCBinShift = 3;
static_assert(((kLargestAngle + 1) >> kAngleCBinShift) == 64);
struct AngleCBins {
    uint64_t agreeing[kLargestAngle + 1];  // by βc: the bins of the angles that agree with it
};
constexpr AngleCBins angleCBins() {
    AngleCBins t{};
    for (int32_t c = 0; c <= kLargestAngle; ++c)
        for (int32_t other = 0; other <= kLargestAngle; ++other)
            if (kAngleAgreement.agrees[c - other + kLargestAngle] != 0)
                t.agreeing[c] |= uint64_t{1} << (other >> kAngleCBinShift);
    return t;
}
inline constexpr AngleCBins kAngleCBins = angleCBins();

// Relations are counted apart by the type of their minutia: 0 ridge
// endings, 1 bifurcations.
inline constexpr int32_t kTypeGroups = 2;
inline int32_t typeGroup(uint8_t type) { return type == kBifurcation ? 1 : 0; }

struct CandidatePair {
    uint8_t a;
    uint8_t b;
    uint8_t support;
};

// Fills up to 50 pairs sorted by decreasing support; returns their number.
int32_t findCandidatePairs(const MinutiaSet& setA, const RelationEntry* tableA, const MinutiaSet& setB,
                           const RelationEntry* tableB, CandidatePair* pairs);
// The same from the supports of every pair.
int32_t findCandidatePairs(const MinutiaSet& setA, const SupportTable& supports, CandidatePair* pairs);
// The same for the first nA minutiae of A (0..50).
int32_t findCandidatePairs(int32_t nA, const SupportTable& supports, CandidatePair* pairs);

// One byte per cell of 4 x 4 template units, in A's frame: bit 1 where A's
// padded bounding box covers the cell, bit 2 where B's does.
inline constexpr int32_t kGridMaxColumns = 36;
inline constexpr int32_t kGridMaxRows = 45;
inline constexpr int32_t kGridMaxCells = kGridMaxColumns * kGridMaxRows;
inline constexpr uint8_t kGridBoxA = 1;
inline constexpr uint8_t kGridBoxB = 2;

// The cells are one flat block of kGridMaxCells bytes: a cell (column, row)
// is byte row x columns + column when the grid is built, and byte
// (Y >> 2) x (width >> 2) + (X >> 2) of the moved set's frame when it is read.
// Bytes outside the block are never touched; reading one gives 0.
struct OverlapGrid {
    uint8_t* cells;
    int32_t columns;  // min(A's frame width / 4, 36)
    int32_t rows;     // min(A's frame height / 4, 45)
    uint8_t at(int32_t i) const { return i >= 0 && i < kGridMaxCells ? cells[i] : 0; }
};

// A set's padded bounding box on the grid, in cells (inclusive): from
// max(0, min - 4) to max + 4 (cut at the set's own frame), each >> 2.
// False for a set without minutiae.
struct BoxCells {
    int32_t left;
    int32_t right;
    int32_t top;
    int32_t bottom;
};
bool paddedBoxCells(const MinutiaSet& set, BoxCells& box);

// cells must hold kGridMaxCells bytes.
OverlapGrid buildOverlapGrid(const MinutiaSet& setA, const MinutiaSet& setB, uint8_t* cells);

// The turn by theta about (xr, yr) and the shift that lands (xr, yr) on
// the target, in the integers of the transform: a point (x, y) goes to
// ((x cosI - y sinI + tx) >> 10, (y cosI + x sinI + ty) >> 10).
struct AlignmentTurn {
    int32_t cosI;
    int32_t sinI;
    int32_t tx;
    int32_t ty;
};
AlignmentTurn alignmentTurn(int32_t xr, int32_t yr, int32_t targetX, int32_t targetY, int32_t theta);

// A direction turned by theta: above 360 less 360, below 0 plus 360.
inline int32_t turnedDirection(int32_t direction, int32_t theta) {
    direction += theta;
    if (direction > 360) return direction - 360;
    if (direction < 0) return direction + 360;
    return direction;
}

// Turns `moved` by theta about its minutia `reference` and shifts it so that
// the reference lands on (targetX, targetY). Returns how many moved minutiae
// fall inside the moved set's frame on a grid cell carrying `gridBit`. When
// `transformed` is given it receives the moved minutiae.
int32_t alignAndCount(const MinutiaSet& moved, int32_t reference, int32_t targetX, int32_t targetY, int32_t theta,
                      const OverlapGrid& grid, uint8_t gridBit, MinutiaSet* transformed);

// ((T / 20) x K / M) x K1 / P, each an integer division, capped at 100.
inline int32_t alignmentScoreFormula(int32_t total, int32_t entries, int32_t overlap, int32_t pairsMatched,
                                     int32_t pairCount) {
    if (overlap < 1 || pairCount < 1) return 0;
    const int64_t score = ((int64_t{total} / 20) * entries / overlap) * pairsMatched / pairCount;
    return static_cast<int32_t>(std::min<int64_t>(score, 100));
}

// Score of one alignment: A against the transformed B, with all candidate
// pairs and the overlap count M.
int32_t scoreAlignment(const MinutiaSet& setA, const MinutiaSet& transformedB, const CandidatePair* pairs,
                       int32_t pairCount, int32_t overlap);

// Which of a set's minutiae lie near a point: within kBlockReach units of
// it along both axes. For each position -kBlockReach..255 + kBlockReach of
// either axis, the mask of the minutiae within reach along that axis; the
// minutiae near (x, y) are columns[x] & rows[y] (indexed from kBlockOrigin).
// Minutiae outside 0..255 (beyond a decoded template's reach) are in a mask
// of their own.
inline constexpr int32_t kBlockReach = 6;  // coinciding minutiae are less than 7 apart along each axis
inline constexpr int32_t kBlockOrigin = -kBlockReach;
inline constexpr int32_t kBlockPositions = 256 + 2 * kBlockReach;
struct MinutiaBlocks {
    uint64_t columns[kBlockPositions];  // by x: minutiae within reach along x
    uint64_t rows[kBlockPositions];     // by y: minutiae within reach along y
    uint64_t elsewhere;
};
void locateMinutiae(const MinutiaSet& set, MinutiaBlocks& blocks);

// scoreAlignment with A's minutiae already located.
int32_t scoreAlignment(const MinutiaSet& setA, const MinutiaBlocks& blocksA, const MinutiaSet& transformedB,
                       const CandidatePair* pairs, int32_t pairCount, int32_t overlap);

// The one-to-one decision on a score: 1 when it is at least 1 and at least
// the level's threshold.
int32_t matchDecision(int32_t score, int32_t level);

// The best score over the alignments of the first five pairs.
int32_t scoreAlignments(const MinutiaSet& setA, const MinutiaSet& setB, const CandidatePair* pairs,
                        int32_t pairCount, const OverlapGrid& grid);

}  // namespace kv
