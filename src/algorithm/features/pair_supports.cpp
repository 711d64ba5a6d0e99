// The support of every pair of minutiae of two sets in one sweep over B's
// pairs of relations, without relation tables.
//
// countSupport(a, b) is the number of relations of B's row b that agree
// with at least one of A's row a: the rows are sorted, so its merge looks at
// every relation of row a within the distance tolerance before it gives up
// on a relation of row b. Each relation of B therefore supports exactly the
// pairs (a, b) of the same type whose row a agrees with it, and the
// relations may be taken in any order.
//
// A relation e of B from r to c agrees with a relation f of A from a to a'
// exactly when e seen from c agrees with f seen from a': the distance is the
// same and the two angle comparisons trade places. So one look for e among
// all of A's relations answers for both ends of B's pair: the rows of the
// relations found support (row, r), their columns (column, c).
#include "algorithm/features/matcher_internal.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

namespace {

int32_t setCount(const MinutiaSet& set) { return std::clamp<int32_t>(set.count, 0, kMaxMinutiae); }

// A's relations, both ways round, ordered by their βr in bins of 32
// degrees, then by distance: the relations of one bin within the distance
// tolerance of a given distance lie together. The distance slots run from 2
// below the shortest distance to 2 above the longest, so that the slots of
// a distance's tolerance all exist. With the bins outermost, the keys of the
// bins above A's largest βr come last, all empty.
constexpr int32_t kAngleBinShift = 5;
constexpr int32_t kAngleBins = (kLargestAngle + 1) >> kAngleBinShift;
constexpr int32_t kDistanceSlots = kRelationRadius + 1 + 2 * kDistanceTolerance;
constexpr int32_t kRelationKeys = kAngleBins * kDistanceSlots;
constexpr int32_t kIndexedRelations = 2 * kMaxRelationPairs;

// The relations of a range are looked at kLookStep at a time, those past
// the range's end masked out, and at least once, also for an empty range: a
// range holds a few relations, and a loop that ends after an unforeseeable
// number of them is mispredicted more often than a few masked looks cost.
// The index has kLookStep entries to spare past its end, set to harmless
// values.
#if defined(__SSE2__)
constexpr int32_t kLookStep = 8;
#else
constexpr int32_t kLookStep = 4;
#endif

struct RelationIndex {
    // First relation of each key (bin x kDistanceSlots + distance +
    // kDistanceTolerance), and one more at the end.
    uint16_t start[kRelationKeys + 2];
    // Each relation's angles, negated (the lookups below index by the
    // difference), its row and its column.
    int16_t negatedAngleR[kIndexedRelations + kLookStep];
    int16_t negatedAngleC[kIndexedRelations + kLookStep];
    uint8_t row[kIndexedRelations + kLookStep];
    uint8_t column[kIndexedRelations + kLookStep];
    int32_t largestAngleR;
    // For each key, the βc bins (kAngleCBinShift) of its relations.
    uint64_t angleCBins[kRelationKeys];
};
static_assert(kIndexedRelations + kLookStep <= 0xFFFF);

int32_t relationKey(int32_t angleR, int32_t distance) {
    return (angleR >> kAngleBinShift) * kDistanceSlots + distance + kDistanceTolerance;
}

// The βc bins of the relations of a distance's tolerance within a bin: of
// the keys from `key` (the first slot of the tolerance) on.
uint64_t toleranceAngleCBins(const RelationIndex& index, int32_t key) {
    static_assert(2 * kDistanceTolerance + 1 == 5);
    const uint64_t* bins = index.angleCBins + key;
    return bins[0] | bins[1] | bins[2] | bins[3] | bins[4];
}

// Hands out the relations of A's pairs both ways round, as (distance, βr,
// βc, row, column).
template <typename Visit>
void forEachRelation(const PairRelations& pairs, Visit visit) {
    for (int32_t k = 0; k < pairs.count; ++k) {
        visit(pairs.distance[k], pairs.angleFirst[k], pairs.angleSecond[k], pairs.first[k], pairs.second[k]);
        visit(pairs.distance[k], pairs.angleSecond[k], pairs.angleFirst[k], pairs.second[k], pairs.first[k]);
    }
}

void indexRelations(const PairRelations& pairs, RelationIndex& index) {
    std::fill_n(index.start, kRelationKeys + 2, uint16_t{0});
    int32_t largestAngleR = 0;
    // Counts go two places up so that after the prefix sum and the placing
    // below, start[key] is the first relation of the key.
    forEachRelation(pairs, [&](int32_t distance, int32_t angleR, int32_t, int32_t, int32_t) {
        largestAngleR = std::max(largestAngleR, angleR);
        ++index.start[relationKey(angleR, distance) + 2];
    });
    index.largestAngleR = largestAngleR;
    // The sums past the keys in use are all the number of relations.
    const int32_t keysInUse = ((largestAngleR >> kAngleBinShift) + 1) * kDistanceSlots;
    int32_t sum = 0;
#pragma GCC unroll 4
    for (int32_t key = 0; key < keysInUse + 2; ++key) {
        sum += index.start[key];
        index.start[key] = static_cast<uint16_t>(sum);
    }
    std::fill(index.start + keysInUse + 2, index.start + kRelationKeys + 2, static_cast<uint16_t>(sum));
    uint64_t* bins = index.angleCBins;
    std::fill_n(bins, kRelationKeys, uint64_t{0});
    forEachRelation(pairs, [&](int32_t distance, int32_t angleR, int32_t angleC, int32_t row, int32_t column) {
        const int32_t key = relationKey(angleR, distance);
        const int32_t k = index.start[key + 1]++;
        index.negatedAngleR[k] = static_cast<int16_t>(-angleR);
        index.negatedAngleC[k] = static_cast<int16_t>(-angleC);
        index.row[k] = static_cast<uint8_t>(row);
        index.column[k] = static_cast<uint8_t>(column);
        bins[key] |= uint64_t{1} << (angleC >> kAngleCBinShift);
    });
    const int32_t count = index.start[kRelationKeys + 1];
    for (int32_t k = count; k < count + kLookStep; ++k) {
        index.negatedAngleR[k] = index.negatedAngleC[k] = 0;
        index.row[k] = index.column[k] = 0;
    }
}

// The rows and the columns of A's relations that agree with (distance,
// angleR, angleC) within the tolerances among those of one bin, from the
// first slot of the distance's tolerance: as masks of minutia numbers.
// Every relation looked at is checked in full, so looking at a few too many
// does no harm.
struct Ends {
    uint64_t rows;
    uint64_t columns;
};

[[gnu::always_inline]] inline Ends agreeingInBin(const RelationIndex& index, int32_t firstSlot, int32_t bin,
                                                 int32_t angleR, int32_t angleC) {
    const uint16_t* binStarts = index.start + firstSlot + bin * kDistanceSlots;
    const int32_t end = binStarts[2 * kDistanceTolerance + 1];
    Ends ends{0, 0};
    int32_t k = binStarts[0];
#if defined(__SSE2__)
    // Eight at a time: two angles agree when their difference d has |d| at
    // most the tolerance or at least 360 - tolerance (the folded difference
    // of angles up to 511 is then at most the tolerance, and only then).
    const __m128i ownR = _mm_set1_epi16(static_cast<int16_t>(angleR));
    const __m128i ownC = _mm_set1_epi16(static_cast<int16_t>(angleC));
    const __m128i near = _mm_set1_epi16(kAngleTolerance + 1);
    const __m128i far = _mm_set1_epi16(360 - kAngleTolerance - 1);
    const __m128i lanes = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i ends16 = _mm_set1_epi16(static_cast<int16_t>(end));
    auto agreeing = [&](const int16_t* negated, __m128i own) {
        const __m128i d = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(negated)), own);
        const __m128i magnitude = _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
        return _mm_or_si128(_mm_cmplt_epi16(magnitude, near), _mm_cmpgt_epi16(magnitude, far));
    };
    do {
        const __m128i listed = _mm_cmplt_epi16(_mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(k)), lanes), ends16);
        const __m128i agree = _mm_and_si128(
            _mm_and_si128(agreeing(index.negatedAngleR + k, ownR), agreeing(index.negatedAngleC + k, ownC)), listed);
        for (uint32_t found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(agree, _mm_setzero_si128())));
             found != 0; found &= found - 1) {
            const int32_t i = k + std::countr_zero(found);
            ends.rows |= uint64_t{1} << index.row[i];
            ends.columns |= uint64_t{1} << index.column[i];
        }
        k += kLookStep;
    } while (k < end);
#else
    // agreesR[-a] tells whether a agrees with angleR; likewise agreesC.
    const uint8_t* agreesR = kAngleAgreement.agrees + kLargestAngle + angleR;
    const uint8_t* agreesC = kAngleAgreement.agrees + kLargestAngle + angleC;
    do {
        for (int32_t i = 0; i < kLookStep; ++i) {
            const uint64_t agrees = agreesR[index.negatedAngleR[k + i]] & agreesC[index.negatedAngleC[k + i]] &
                                    (k + i < end ? 1 : 0);
            ends.rows |= agrees << index.row[k + i];
            ends.columns |= agrees << index.column[k + i];
        }
        k += kLookStep;
    } while (k < end);
#endif
    return ends;
}

}  // namespace

void countPairSupports(const MinutiaSet& setA, const MinutiaSet& setB, SupportTable& supports) {
    std::memset(&supports, 0, sizeof supports);
    PairRelations pairsA;
    PairRelations pairsB;
    listPairRelations(setA, pairsA);
    listPairRelations(setB, pairsB);
    RelationIndex index;
    indexRelations(pairsA, index);

    // The rows and columns of A agreeing with each pair of B, and the pairs
    // with any, each listed once (a relation found gives both its row and
    // its column). A pair is written to the next place of the list before it
    // is known to count, so the list has one place more than there are pairs.
    uint64_t rowsOf[kMaxRelationPairs];
    uint64_t columnsOf[kMaxRelationPairs];
    uint16_t agreeing[kMaxRelationPairs + 1];
    int32_t agreeingCount = 0;
    auto addEnds = [&](int32_t k, Ends ends) {
        agreeing[agreeingCount] = static_cast<uint16_t>(k);
        agreeingCount += (rowsOf[k] == 0) & (ends.rows != 0);
        rowsOf[k] |= ends.rows;
        columnsOf[k] |= ends.columns;
    };

    // The βr of A that agree with a relation's βr: within the tolerance, or
    // (folded) at least 360 - tolerance away on either side. The first part
    // lies in one bin or two neighbouring ones; most bins hold no relation
    // whose βc can agree. The bins of the first part that can are listed
    // without a branch on the answer, so that the looks at the bins do not
    // wait for one another; the bins of the other parts (a βr near a whole
    // turn) are scanned at once.
    uint16_t binsToScan[2 * kMaxRelationPairs];
    int32_t binCount = 0;
    for (int32_t k = 0; k < pairsB.count; ++k) {
        rowsOf[k] = columnsOf[k] = 0;
        const int32_t angleR = pairsB.angleFirst[k];
        const int32_t angleC = pairsB.angleSecond[k];
        const int32_t firstSlot = pairsB.distance[k];
        const uint64_t binsAgreeingC = kAngleCBins.agreeing[angleC];
        const int32_t lowBin = std::max(angleR - kAngleTolerance, 0) >> kAngleBinShift;
        const int32_t highBin = std::min(angleR + kAngleTolerance, kLargestAngle) >> kAngleBinShift;
        static_assert(kMaxRelationPairs <= (1 << 12) && kAngleBins <= (1 << 4));
        binsToScan[binCount] = static_cast<uint16_t>(k | lowBin << 12);
        binCount += (toleranceAngleCBins(index, firstSlot + lowBin * kDistanceSlots) & binsAgreeingC) != 0 ? 1 : 0;
        binsToScan[binCount] = static_cast<uint16_t>(k | highBin << 12);
        binCount += (highBin != lowBin) &
                    ((toleranceAngleCBins(index, firstSlot + highBin * kDistanceSlots) & binsAgreeingC) != 0);
        auto scanAll = [&](int32_t firstBin, int32_t lastBin) {
            for (int32_t bin = firstBin; bin <= lastBin; ++bin)
                if ((toleranceAngleCBins(index, firstSlot + bin * kDistanceSlots) & binsAgreeingC) != 0)
                    addEnds(k, agreeingInBin(index, firstSlot, bin, angleR, angleC));
        };
        if (angleR >= 360 - kAngleTolerance) scanAll(0, (angleR - (360 - kAngleTolerance)) >> kAngleBinShift);
        if (angleR + (360 - kAngleTolerance) <= index.largestAngleR)
            scanAll((angleR + (360 - kAngleTolerance)) >> kAngleBinShift, index.largestAngleR >> kAngleBinShift);
    }
    for (int32_t i = 0; i < binCount; ++i) {
        const int32_t k = binsToScan[i] & 0xFFF;
        addEnds(k, agreeingInBin(index, pairsB.distance[k], binsToScan[i] >> 12, pairsB.angleFirst[k],
                                 pairsB.angleSecond[k]));
    }

    // Only minutiae of the same type support each other.
    uint64_t ofGroup[kTypeGroups] = {0, 0};
    for (int32_t a = 0; a < setCount(setA); ++a) ofGroup[typeGroup(setA.minutiae[a].type)] |= uint64_t{1} << a;
    auto support = [&](uint64_t rows, int32_t b) {
        for (rows &= ofGroup[typeGroup(setB.minutiae[b].type)]; rows != 0; rows &= rows - 1) {
            const int32_t a = std::countr_zero(rows);
            if (++supports.values[a][b] == kMinimumSupport) supports.candidates[a] |= uint64_t{1} << b;
        }
    };
    for (int32_t i = 0; i < agreeingCount; ++i) {
        const int32_t k = agreeing[i];
        support(rowsOf[k], pairsB.first[k]);
        support(columnsOf[k], pairsB.second[k]);
    }
}

}  // namespace kv
