#include "algorithm/features/matcher.h"

#include "algorithm/features/feature_template.h"
#include "algorithm/features/geometry.h"
#include "algorithm/features/matcher_internal.h"
#include "algorithm/features/prepared_alignments.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kv {

namespace {

int32_t setCount(const MinutiaSet& set) { return std::clamp<int32_t>(set.count, 0, kMaxMinutiae); }

// Marks the padded bounding box of the set's minutiae, clamped by the set's
// own frame, on the grid: with `replace` the cell becomes `bit`, otherwise
// `bit` is added to it. Cells are addressed with the grid's column count.
void markBox(const MinutiaSet& set, OverlapGrid& grid, uint8_t bit, bool replace) {
    BoxCells box;
    if (!paddedBoxCells(set, box)) return;
    for (int32_t row = box.top; row <= box.bottom; ++row) {
        // Cells past the end of the block are left alone.
        const int32_t first = row * grid.columns + box.left;
        const int32_t last = std::min(row * grid.columns + box.right, kGridMaxCells - 1);
        for (int32_t i = first; i <= last; ++i)
            grid.cells[i] = replace ? bit : static_cast<uint8_t>(grid.cells[i] + bit);
    }
}

}  // namespace

bool paddedBoxCells(const MinutiaSet& set, BoxCells& box) {
    const int32_t n = setCount(set);
    if (n == 0) return false;
    int32_t minX = set.minutiae[0].x, maxX = minX;
    int32_t minY = set.minutiae[0].y, maxY = minY;
    for (int32_t k = 1; k < n; ++k) {
        minX = std::min(minX, set.minutiae[k].x);
        maxX = std::max(maxX, set.minutiae[k].x);
        minY = std::min(minY, set.minutiae[k].y);
        maxY = std::max(maxY, set.minutiae[k].y);
    }
    box.left = std::max(0, minX - 4) >> 2;
    box.right = (maxX + 4 >= set.frameWidth ? set.frameWidth - 1 : maxX + 4) >> 2;
    box.top = std::max(0, minY - 4) >> 2;
    box.bottom = (maxY + 4 >= set.frameHeight ? set.frameHeight - 1 : maxY + 4) >> 2;
    return true;
}

OverlapGrid buildOverlapGrid(const MinutiaSet& setA, const MinutiaSet& setB, uint8_t* cells) {
    OverlapGrid grid{cells, std::min(setA.frameWidth / 4, kGridMaxColumns),
                     std::min(setA.frameHeight / 4, kGridMaxRows)};
    std::fill_n(cells, kGridMaxCells, uint8_t{0});
    markBox(setA, grid, kGridBoxA, true);
    markBox(setB, grid, kGridBoxB, false);
    return grid;
}

namespace {

// An entry's four bytes as one value (distance in the low byte, then βr's
// and βc's low bytes, then the flags), and back: the lists below hold such
// values, which the compiler keeps in registers where it would reread bytes.
uint32_t entryWord(uint32_t distance, uint32_t angleR, uint32_t angleC, uint32_t flags) {
    return distance | angleR << 8 | angleC << 16 | flags << 24;
}
uint32_t entryWord(const RelationEntry& e) { return entryWord(e.distance, e.angleR, e.angleC, e.flags); }
uint32_t wordDistance(uint32_t word) { return word & 0xFF; }
void storeWord(RelationEntry* entry, uint32_t word) {
    if constexpr (std::endian::native != std::endian::little)
        word = (word >> 24) | ((word >> 8) & 0xFF00) | ((word << 8) & 0xFF0000) | (word << 24);
    static_assert(sizeof word == sizeof *entry);
    std::memcpy(entry, &word, sizeof word);
}

// Hands a list of `count` entries, word(k) (entryWord) in row row(k), to the
// rows of the table, longest first and equal distances in their order in
// the list: a stable counting sort of the list by distance, whose result is
// given out row by row. The rows must be empty.
template <typename Word, typename Row>
void placeLongestFirst(int32_t count, Word word, Row row, RelationEntry* table) {
    constexpr int32_t kDistances = 256;
    int32_t starts[kDistances + 1] = {};  // by 255 - distance: longest first
    for (int32_t k = 0; k < count; ++k) ++starts[kDistances - wordDistance(word(k))];
    for (int32_t d = 0, sum = 0; d <= kDistances; ++d) {
        sum += starts[d];
        starts[d] = sum;
    }
    uint16_t order[kRelationTableEntries];
    for (int32_t k = 0; k < count; ++k)
        order[starts[kDistances - 1 - wordDistance(word(k))]++] = static_cast<uint16_t>(k);
    int32_t filled[kMaxMinutiae] = {};
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = order[i];
        const int32_t r = row(k);
        storeWord(table + r * kRelationRowLength + filled[r]++, word(k));
    }
}

}  // namespace

void listRelations(const MinutiaSet& set, RelationList& list) {
    const int32_t n = setCount(set);
    int32_t count = 0;
    // The positions as plain arrays, so that the test below runs over many
    // minutiae at once.
    int32_t xs[kMaxMinutiae];
    int32_t ys[kMaxMinutiae];
    for (int32_t k = 0; k < n; ++k) {
        xs[k] = set.minutiae[k].x;
        ys[k] = set.minutiae[k].y;
    }
    for (int32_t r = 0; r < n; ++r) {
        const MinutiaSet::Minutia& mr = set.minutiae[r];
        // First the later minutiae close enough to r, without the tables: a
        // distance intSqrt(dx² + dy²) lies in 1..65 exactly when both offsets
        // lie in -65..65 (the tables' reach) and dx² + dy² in 1..66² - 1.
        // Coinciding minutiae have no relation (an entry of distance 0 is
        // empty). The arithmetic is unsigned: offsets out of reach may wrap,
        // but then the pair is out anyway.
        constexpr uint32_t kReach = kRelationRadius;
        constexpr uint32_t kLargestSquare = (kReach + 1) * (kReach + 1) - 1;
        uint8_t close[kMaxMinutiae];
        for (int32_t c = r + 1; c < n; ++c) {
            const uint32_t dx = static_cast<uint32_t>(xs[c]) - static_cast<uint32_t>(mr.x);
            const uint32_t dy = static_cast<uint32_t>(ys[c]) - static_cast<uint32_t>(mr.y);
            const uint32_t squared = dx * dx + dy * dy;
            close[c] = static_cast<uint8_t>((dx + kReach <= 2 * kReach) & (dy + kReach <= 2 * kReach) &
                                            (squared - 1 < kLargestSquare));
        }
        // Each close minutia is written at the end of the list of them,
        // which grows only when it is close: whether it is cannot be
        // guessed, and this way nothing waits on that guess.
        uint8_t closeOnes[kMaxMinutiae];
        int32_t closeCount = 0;
        for (int32_t c = r + 1; c < n; ++c) {
            closeOnes[closeCount] = static_cast<uint8_t>(c);
            closeCount += close[c];
        }
        // Then the relations of those, in the order of c, each with its mirror.
        for (int32_t i = 0; i < closeCount; ++i) {
            const int32_t c = closeOnes[i];
            const MinutiaSet::Minutia& mc = set.minutiae[c];
            // From r to c, within the tables' reach: nearDistance and
            // nearDirection, with one index into both tables (the distance is
            // the same with the two offsets swapped), and without the
            // direction's case of coinciding points, which are never close.
            const int32_t dx = mc.x - mr.x;
            const int32_t dy = mc.y - mr.y;
            static_assert(kRelationRadius <= kNearReach);
            const int32_t ax = dx < 0 ? -dx : dx;
            const int32_t ay = dy < 0 ? -dy : dy;
            const int32_t d = kNearDistanceTable.values[ay][ax];
            const int32_t a = kNearAtanTable.values[ay][ax];
            // directionBetween(r, c): the quadrant's turn plus or minus a,
            // as arithmetic (the quadrant cannot be guessed).
            const int32_t left = dx < 0 ? 1 : 0;
            const int32_t up = dy < 0 ? 1 : 0;
            const int32_t toward = 180 * left + 360 * ((1 - left) & up) + a * (1 - 2 * (left ^ up));
            const int32_t back = toward < 180 ? toward + 180 : toward - 180;
            int32_t betaR = mr.direction - toward;
            if (betaR < 0) betaR += 360;
            int32_t betaC = mc.direction - back;
            if (betaC < 0) betaC += 360;
            // Seen from c, the two angles trade places.
            list.distance[count] = list.distance[count + 1] = static_cast<uint8_t>(d);
            list.angleR[count] = list.angleC[count + 1] = static_cast<int16_t>(betaR);
            list.angleC[count] = list.angleR[count + 1] = static_cast<int16_t>(betaC);
            list.row[count] = list.column[count + 1] = static_cast<uint8_t>(r);
            list.column[count] = list.row[count + 1] = static_cast<uint8_t>(c);
            count += 2;
        }
    }
    list.count = count;
}

void buildRelationTable(const MinutiaSet& set, RelationEntry* table) {
    std::memset(table, 0, kRelationTableBytes);
    // The relations are listed pair by pair, each with its mirror, and then
    // handed to their rows longest first. Row c receives its relation to
    // r < c before its own relations to c' > c, so every row gets its
    // neighbours of equal distance in column order, as sortRelationRows
    // would leave them.
    RelationList list;
    listRelations(set, list);
    // The type of each end and bit 8 of each angle go to the flags.
    uint8_t fromBifurcation[kMaxMinutiae];
    uint8_t toBifurcation[kMaxMinutiae];
    for (int32_t k = 0; k < setCount(set); ++k) {
        const bool bifurcation = set.minutiae[k].type == kBifurcation;
        fromBifurcation[k] = bifurcation ? kRelationFromBifurcation : 0;
        toBifurcation[k] = bifurcation ? kRelationToBifurcation : 0;
    }
    auto word = [&](int32_t k) {
        const uint32_t betaR = static_cast<uint32_t>(list.angleR[k]);
        const uint32_t betaC = static_cast<uint32_t>(list.angleC[k]);
        static_assert(kRelationAngleRHigh == 0x100 >> 2 && kRelationAngleCHigh == 0x100 >> 1);
        const uint32_t flags = (betaR & 0x100) >> 2 | (betaC & 0x100) >> 1 | fromBifurcation[list.row[k]] |
                               toBifurcation[list.column[k]];
        return entryWord(list.distance[k], betaR & 0xFF, betaC & 0xFF, flags);
    };
    placeLongestFirst(list.count, word, [&](int32_t k) { return list.row[k]; }, table);
}

void sortRelationRows(RelationEntry* table, int32_t count) {
    count = std::clamp<int32_t>(count, 0, kMaxMinutiae);
    // The non-empty entries of the rows, row by row in column order.
    uint32_t relations[kRelationTableEntries];
    uint8_t rows[kRelationTableEntries];
    int32_t listed = 0;
    for (int32_t r = 0; r < count; ++r) {
        RelationEntry* row = table + r * kRelationRowLength;
        for (int32_t c = 0; c < kRelationRowLength; ++c) {
            if (row[c].distance == 0) continue;
            relations[listed] = entryWord(row[c]);
            rows[listed++] = static_cast<uint8_t>(r);
        }
        std::fill_n(row, kRelationRowLength, RelationEntry{});
    }
    placeLongestFirst(
        listed, [&](int32_t k) { return relations[k]; }, [&](int32_t k) { return rows[k]; }, table);
}

int32_t countSupport(const RelationEntry* rowA, int32_t nA, const RelationEntry* rowB, int32_t nB) {
    if (rowA[0].distance == 0 || rowB[0].distance == 0) return 0;
    // Rows hold at most 49 relations; the last index looked at is n - 2.
    const int32_t lastA = std::min(nA, kRelationRowLength) - 2;
    const int32_t lastB = std::min(nB, kRelationRowLength) - 2;
    int32_t startA = 0;
    int32_t startB = 0;
    // The list that starts longer skips its relations that the other cannot
    // match.
    if (rowB[0].distance > rowA[0].distance) {
        while (startB <= lastB && rowB[startB].distance > rowA[0].distance + kDistanceTolerance) ++startB;
        if (startB > lastB) return 0;
    } else {
        while (startA <= lastA && rowA[startA].distance > rowB[0].distance + kDistanceTolerance) ++startA;
        if (startA > lastA) return 0;
    }
    int32_t support = 0;
    for (int32_t ib = startB; ib <= lastB && rowB[ib].distance != 0; ++ib) {
        const RelationEntry& e = rowB[ib];
        const int32_t longest = e.distance + kDistanceTolerance;
        const int32_t shortest = e.distance - kDistanceTolerance;
        bool startMoved = false;
        for (int32_t ia = startA; ia <= lastA && rowA[ia].distance != 0; ++ia) {
            const RelationEntry& f = rowA[ia];
            if (f.distance > longest) continue;
            if (!startMoved) {
                startA = ia;
                startMoved = true;
            }
            if (f.distance < shortest) break;
            if (foldedDifference(relationAngleR(e), relationAngleR(f)) <= kAngleTolerance &&
                foldedDifference(relationAngleC(e), relationAngleC(f)) <= kAngleTolerance) {
                ++support;
                break;
            }
        }
    }
    return support;
}

namespace {

// A's relations ordered by their βr in bins of 32 degrees, then grouped by
// the type of their minutia, then ordered by distance: the relations of one
// bin and group within the distance tolerance of a given distance lie
// together. The distance slots run from 2 below the shortest distance to 2
// above the longest, so that the slots of a distance's tolerance all exist.
// With the bins outermost, the keys of the bins above A's largest βr come
// last, all empty.
constexpr int32_t kAngleBinShift = 5;
constexpr int32_t kAngleBins = (kLargestAngle + 1) >> kAngleBinShift;
constexpr int32_t kDistanceSlots = kRelationRadius + 1 + 2 * kDistanceTolerance;
constexpr int32_t kBinKeys = kTypeGroups * kDistanceSlots;
constexpr int32_t kRelationKeys = kAngleBins * kBinKeys;

// The relations of a range are looked at kLookStep at a time, those past
// the range's end masked out, and at least once, also for an empty range: a
// range holds a few relations, and a loop that ends after an unforeseeable
// number of them is mispredicted more often than a few masked looks cost.
// The index has kLookStep entries to spare past its end, set to harmless
// values.
constexpr int32_t kLookStep = 4;

struct RelationIndex {
    // First relation of each key (bin x kBinKeys + group x kDistanceSlots
    // + distance + kDistanceTolerance), and one more at the end.
    uint16_t start[kRelationKeys + 2];
    // Each relation's angles, negated (the lookups below index by the
    // difference), and its row.
    int16_t negatedAngleR[kRelationTableEntries + kLookStep];
    int16_t negatedAngleC[kRelationTableEntries + kLookStep];
    uint8_t row[kRelationTableEntries + kLookStep];
    int32_t largestAngleR;
    // For each key k, the βc bins (kAngleCBinShift) of the relations of
    // keys k .. k + 2 x kDistanceTolerance: a distance's tolerance within a
    // bin and group.
    uint64_t toleranceAngleCBins[kRelationKeys];
};

int32_t relationKey(int32_t group, int32_t angleR, int32_t distance) {
    return (angleR >> kAngleBinShift) * kBinKeys + group * kDistanceSlots + distance + kDistanceTolerance;
}

// Builds the index of A's relations, which `forEachRelation` hands out as
// (distance, βr, βc, row) in any order: the relations of a key agree or not
// with a relation of B whatever their order, and each gives only its row.
template <typename ForEachRelation>
void indexRelations(const MinutiaSet& set, ForEachRelation forEachRelation, RelationIndex& index) {
    std::fill_n(index.start, kRelationKeys + 2, uint16_t{0});
    int32_t largestAngleR = 0;
    uint8_t groups[kMaxMinutiae];
    for (int32_t k = 0; k < setCount(set); ++k) groups[k] = static_cast<uint8_t>(typeGroup(set.minutiae[k].type));
    // Counts go two places up so that after the prefix sum and the placing
    // below, start[key] is the first relation of the key.
    forEachRelation([&](int32_t distance, int32_t angleR, int32_t, int32_t r) {
        largestAngleR = std::max(largestAngleR, angleR);
        ++index.start[relationKey(groups[r], angleR, distance) + 2];
    });
    index.largestAngleR = largestAngleR;
    // The sums past the keys in use are all the number of relations.
    const int32_t keysInUse = ((largestAngleR >> kAngleBinShift) + 1) * kBinKeys;
    int32_t sum = 0;
#pragma GCC unroll 4
    for (int32_t key = 0; key < keysInUse + 2; ++key) {
        sum += index.start[key];
        index.start[key] = static_cast<uint16_t>(sum);
    }
    std::fill(index.start + keysInUse + 2, index.start + kRelationKeys + 2, static_cast<uint16_t>(sum));
    // First each key's own βc bins, then (in place, upwards) those of its
    // window. A window ends within its bin and group whenever it starts at
    // a distance's first slot; those near the end of the keys in use are
    // cut.
    uint64_t* bins = index.toleranceAngleCBins;
    std::fill_n(bins, keysInUse, uint64_t{0});
    forEachRelation([&](int32_t distance, int32_t angleR, int32_t angleC, int32_t r) {
        const int32_t key = relationKey(groups[r], angleR, distance);
        const int32_t k = index.start[key + 1]++;
        index.negatedAngleR[k] = static_cast<int16_t>(-angleR);
        index.negatedAngleC[k] = static_cast<int16_t>(-angleC);
        index.row[k] = static_cast<uint8_t>(r);
        bins[key] |= uint64_t{1} << (angleC >> kAngleCBinShift);
    });
    constexpr int32_t kWindow = 2 * kDistanceTolerance + 1;
    static_assert(kWindow == 5);
    for (int32_t key = 0; key + kWindow <= keysInUse; ++key)
        bins[key] |= bins[key + 1] | bins[key + 2] | bins[key + 3] | bins[key + 4];
    for (int32_t key = std::max(keysInUse - kWindow + 1, 0); key < keysInUse; ++key)
        for (int32_t i = key + 1; i < keysInUse; ++i) bins[key] |= bins[i];
    const int32_t count = index.start[kRelationKeys + 1];
    for (int32_t k = count; k < count + kLookStep; ++k) {
        index.negatedAngleR[k] = index.negatedAngleC[k] = 0;
        index.row[k] = 0;
    }
}

// The rows of A holding a relation that agrees with (distance, angleR,
// angleC) within the tolerances among those of one bin, from the group's
// first slot of the distance's tolerance: as a mask of row numbers. Every
// relation looked at is checked in full, so looking at a few too many does
// no harm.
[[gnu::always_inline]] inline uint64_t rowsAgreeingInBin(const RelationIndex& index, int32_t firstSlot, int32_t bin,
                                                         int32_t angleR, int32_t angleC) {
    // agreesR[-a] tells whether a agrees with angleR; likewise agreesC.
    const uint8_t* agreesR = kAngleAgreement.agrees + kLargestAngle + angleR;
    const uint8_t* agreesC = kAngleAgreement.agrees + kLargestAngle + angleC;
    const uint16_t* binStarts = index.start + firstSlot + bin * kBinKeys;
    const int32_t end = binStarts[2 * kDistanceTolerance + 1];
    uint64_t rows = 0;
    int32_t k = binStarts[0];
    do {
        for (int32_t i = 0; i < kLookStep; ++i) {
            const uint64_t agrees = agreesR[index.negatedAngleR[k + i]] & agreesC[index.negatedAngleC[k + i]] &
                                    (k + i < end ? 1 : 0);
            rows |= agrees << index.row[k + i];
        }
        k += kLookStep;
    } while (k < end);
    return rows;
}

}  // namespace

namespace {

void recordSupport(SupportTable& supports, int32_t a, int32_t b, int32_t support) {
    supports.values[a][b] = static_cast<uint8_t>(support);
    if (support >= kMinimumSupport) supports.candidates[a] |= uint64_t{1} << b;
}

// countSupport(a, b) is the number of relations of B's row b that agree
// with at least one of A's row a: the rows are sorted, so its merge looks at
// every relation of row a within the distance tolerance before it gives up
// on a relation of row b. Each relation of B therefore supports exactly the
// pairs (a, b) of the same type whose row a agrees with it, and the
// relations may be taken in any order. `forEachA` hands out the relations
// of A as (distance, βr, βc, row); the minutiae must all be ridge endings or
// bifurcations, the two groups of the index.
template <typename ForEachA>
void sweepSupports(const MinutiaSet& setA, ForEachA forEachA, const MinutiaSet& setB, const RelationList& listB,
                   SupportTable& supports) {
    std::memset(&supports, 0, sizeof supports);
    RelationIndex index;
    indexRelations(setA, forEachA, index);
    uint8_t groupsB[kMaxMinutiae];
    for (int32_t k = 0; k < setCount(setB); ++k) groupsB[k] = static_cast<uint8_t>(typeGroup(setB.minutiae[k].type));
    auto firstSlotOf = [&](int32_t k) { return groupsB[listB.row[k]] * kDistanceSlots + listB.distance[k]; };

    // The rows of A agreeing with each relation of B, and the relations
    // with any, each listed once.
    uint64_t rowsOf[kRelationTableEntries];
    uint16_t agreeing[kRelationTableEntries];
    int32_t agreeingCount = 0;
    auto addRows = [&](int32_t k, uint64_t rows) {
        agreeing[agreeingCount] = static_cast<uint16_t>(k);
        agreeingCount += (rowsOf[k] == 0) & (rows != 0);
        rowsOf[k] |= rows;
    };

    // The βr of A that agree with a relation's βr: within the tolerance, or
    // (folded) at least 360 - tolerance away on either side. The first part
    // lies in one bin or two neighbouring ones; most bins hold no relation
    // whose βc can agree. The bins of the first part that can are listed
    // without a branch on the answer, so that the looks at the bins do not
    // wait for one another; the bins of the other parts (a βr near a whole
    // turn) are scanned at once.
    uint16_t binsToScan[2 * kRelationTableEntries];
    int32_t binCount = 0;
    for (int32_t k = 0; k < listB.count; ++k) {
        rowsOf[k] = 0;
        const int32_t angleR = listB.angleR[k];
        const int32_t firstSlot = firstSlotOf(k);
        const uint64_t binsAgreeingC = kAngleCBins.agreeing[listB.angleC[k]];
        const int32_t lowBin = std::max(angleR - kAngleTolerance, 0) >> kAngleBinShift;
        const int32_t highBin = std::min(angleR + kAngleTolerance, kLargestAngle) >> kAngleBinShift;
        static_assert(kRelationTableEntries <= (1 << 12) && kAngleBins <= (1 << 4));
        binsToScan[binCount] = static_cast<uint16_t>(k | lowBin << 12);
        binCount += (index.toleranceAngleCBins[firstSlot + lowBin * kBinKeys] & binsAgreeingC) != 0 ? 1 : 0;
        binsToScan[binCount] = static_cast<uint16_t>(k | highBin << 12);
        binCount += (highBin != lowBin) &
                    ((index.toleranceAngleCBins[firstSlot + highBin * kBinKeys] & binsAgreeingC) != 0);
        auto scanAll = [&](int32_t firstBin, int32_t lastBin) {
            for (int32_t bin = firstBin; bin <= lastBin; ++bin)
                if ((index.toleranceAngleCBins[firstSlot + bin * kBinKeys] & binsAgreeingC) != 0)
                    addRows(k, rowsAgreeingInBin(index, firstSlot, bin, angleR, listB.angleC[k]));
        };
        if (angleR >= 360 - kAngleTolerance) scanAll(0, (angleR - (360 - kAngleTolerance)) >> kAngleBinShift);
        if (angleR + (360 - kAngleTolerance) <= index.largestAngleR)
            scanAll((angleR + (360 - kAngleTolerance)) >> kAngleBinShift, index.largestAngleR >> kAngleBinShift);
    }
    for (int32_t i = 0; i < binCount; ++i) {
        const int32_t k = binsToScan[i] & 0xFFF;
        addRows(k, rowsAgreeingInBin(index, firstSlotOf(k), binsToScan[i] >> 12, listB.angleR[k], listB.angleC[k]));
    }
    for (int32_t i = 0; i < agreeingCount; ++i) {
        const int32_t k = agreeing[i];
        const int32_t b = listB.row[k];
        for (uint64_t rows = rowsOf[k]; rows != 0; rows &= rows - 1) {
            const int32_t a = std::countr_zero(rows);
            recordSupport(supports, a, b, supports.values[a][b] + 1);
        }
    }
}

// Hands out the relations of a list.
auto listed(const RelationList& list) {
    return [&list](auto visit) {
        for (int32_t k = 0; k < list.count; ++k) visit(list.distance[k], list.angleR[k], list.angleC[k], list.row[k]);
    };
}

}  // namespace

void countAllSupports(const MinutiaSet& setA, const RelationEntry* tableA, const MinutiaSet& setB,
                      const RelationEntry* tableB, SupportTable& supports) {
    const int32_t nA = setCount(setA);
    const int32_t nB = setCount(setB);
    std::memset(&supports, 0, sizeof supports);
    for (int32_t a = 0; a < nA; ++a)
        for (int32_t b = 0; b < nB; ++b)
            if (setA.minutiae[a].type == setB.minutiae[b].type)
                recordSupport(supports, a, b,
                              countSupport(tableA + a * kRelationRowLength, nA, tableB + b * kRelationRowLength, nB));
}

void countAllSupports(const MinutiaSet& setA, const RelationList& listA, const MinutiaSet& setB,
                      const RelationList& listB, SupportTable& supports) {
    // A list holds the same relations as the rows that buildRelationTable
    // makes of it, and countSupport looks at all of them (a row has at most
    // n - 1); only the order differs.
    sweepSupports(setA, listed(listA), setB, listB, supports);
}

int32_t findCandidatePairs(const MinutiaSet& setA, const RelationEntry* tableA, const MinutiaSet& setB,
                           const RelationEntry* tableB, CandidatePair* pairs) {
    SupportTable supports;
    countAllSupports(setA, tableA, setB, tableB, supports);
    return findCandidatePairs(setA, supports, pairs);
}

int32_t findCandidatePairs(const MinutiaSet& setA, const SupportTable& supports, CandidatePair* pairs) {
    return findCandidatePairs(setCount(setA), supports, pairs);
}

int32_t findCandidatePairs(int32_t nA, const SupportTable& supports, CandidatePair* pairs) {
    int32_t count = 0;
    for (int32_t a = 0; a < nA; ++a) {
        int32_t best = -1;
        int32_t bestSupport = 0;
        // Among the b of the same type with enough support, in order.
        for (uint64_t candidates = supports.candidates[a]; candidates != 0; candidates &= candidates - 1) {
            const int32_t b = std::countr_zero(candidates);
            const int32_t support = supports.values[a][b];
            if (support > bestSupport) {
                best = b;
                bestSupport = support;
            }
        }
        if (best < 0) continue;
        const CandidatePair pair{static_cast<uint8_t>(a), static_cast<uint8_t>(best),
                                 static_cast<uint8_t>(bestSupport)};
        // One pair per minutia of B: an earlier pair with the same b keeps its
        // place and takes the new values only when they have more support.
        int32_t earlier = 0;
        while (earlier < count && pairs[earlier].b != pair.b) ++earlier;
        if (earlier < count) {
            if (pair.support > pairs[earlier].support) pairs[earlier] = pair;
        } else {
            pairs[count++] = pair;
        }
    }
    for (int32_t end = count - 1; end > 0; --end) {
        for (int32_t i = 0; i < end; ++i) {
            if (pairs[i].support < pairs[i + 1].support) std::swap(pairs[i], pairs[i + 1]);
        }
    }
    return count;
}

AlignmentTurn alignmentTurn(int32_t xr, int32_t yr, int32_t targetX, int32_t targetY, int32_t theta) {
    const float cosF = cosDeg(theta);
    const float sinF = sinDeg(theta);
    const int32_t dx = targetX - xr;
    const int32_t dy = targetY - yr;
    const double c = cosF;
    const double s = sinF;
    return {static_cast<int32_t>(1024.0f * cosF), static_cast<int32_t>(1024.0f * sinF),
            static_cast<int32_t>((xr - xr * c + yr * s + dx + 0.5) * 1024.0),
            static_cast<int32_t>((yr - xr * s - yr * c + dy + 0.5) * 1024.0)};
}

int32_t turnedDirection(int32_t direction, int32_t theta) {
    direction += theta;
    if (direction > 360) return direction - 360;
    if (direction < 0) return direction + 360;
    return direction;
}

int32_t alignAndCount(const MinutiaSet& moved, int32_t reference, int32_t targetX, int32_t targetY, int32_t theta,
                      const OverlapGrid& grid, uint8_t gridBit, MinutiaSet* transformed) {
    const AlignmentTurn turn =
        alignmentTurn(moved.minutiae[reference].x, moved.minutiae[reference].y, targetX, targetY, theta);
    const int32_t cosI = turn.cosI;
    const int32_t sinI = turn.sinI;
    const int32_t tx = turn.tx;
    const int32_t ty = turn.ty;

    const int32_t n = setCount(moved);
    const int32_t width = moved.frameWidth;
    const int32_t height = moved.frameHeight;
    const int32_t cellsPerRow = width >> 2;
    if (transformed != nullptr) {
        transformed->count = n;
        transformed->capacity = kMaxMinutiae;
        transformed->quality = moved.quality;
        transformed->frameWidth = width;
        transformed->frameHeight = height;
    }
    int32_t inside = 0;
    for (int32_t k = 0; k < n; ++k) {
        const MinutiaSet::Minutia& m = moved.minutiae[k];
        // Arithmetic shifts: positions left of or above the origin round down.
        const int32_t x = (m.x * cosI - m.y * sinI + tx) >> 10;
        const int32_t y = (m.y * cosI + m.x * sinI + ty) >> 10;
        if (transformed != nullptr) {
            MinutiaSet::Minutia& t = transformed->minutiae[k];
            t.direction = turnedDirection(m.direction, theta);
            t.x = x;
            t.y = y;
            t.type = m.type;
        }
        if (x >= 0 && x < width && y >= 0 && y < height &&
            (grid.at((y >> 2) * cellsPerRow + (x >> 2)) & gridBit) != 0)
            ++inside;
    }
    return inside;
}

int32_t alignmentScoreFormula(int32_t total, int32_t entries, int32_t overlap, int32_t pairsMatched,
                              int32_t pairCount) {
    if (overlap < 1 || pairCount < 1) return 0;
    const int64_t score = ((int64_t{total} / 20) * entries / overlap) * pairsMatched / pairCount;
    return static_cast<int32_t>(std::min<int64_t>(score, 100));
}

void locateMinutiae(const MinutiaSet& set, MinutiaBlocks& blocks) {
    std::fill_n(blocks.columns, kBlockPositions, uint64_t{0});
    std::fill_n(blocks.rows, kBlockPositions, uint64_t{0});
    blocks.elsewhere = 0;
    const int32_t n = setCount(set);
    for (int32_t k = 0; k < n; ++k) {
        const MinutiaSet::Minutia& m = set.minutiae[k];
        const uint64_t bit = uint64_t{1} << k;
        if (m.x < 0 || m.x > 255 || m.y < 0 || m.y > 255) {
            blocks.elsewhere |= bit;
            continue;
        }
        for (int32_t i = -kBlockReach; i <= kBlockReach; ++i) {
            blocks.columns[m.x + i - kBlockOrigin] |= bit;
            blocks.rows[m.y + i - kBlockOrigin] |= bit;
        }
    }
}

namespace {

// The located minutiae within kBlockReach of (x, y) along both axes, and
// those that could not be located.
uint64_t minutiaeAround(const MinutiaBlocks& blocks, int32_t x, int32_t y) {
    if (x < kBlockOrigin || y < kBlockOrigin || x - kBlockOrigin >= kBlockPositions ||
        y - kBlockOrigin >= kBlockPositions)
        return blocks.elsewhere;
    return blocks.elsewhere | (blocks.columns[x - kBlockOrigin] & blocks.rows[y - kBlockOrigin]);
}

}  // namespace

int32_t scoreAlignment(const MinutiaSet& setA, const MinutiaSet& transformedB, const CandidatePair* pairs,
                       int32_t pairCount, int32_t overlap) {
    MinutiaBlocks blocksA;
    locateMinutiae(setA, blocksA);
    return scoreAlignment(setA, blocksA, transformedB, pairs, pairCount, overlap);
}

int32_t scoreAlignment(const MinutiaSet& setA, const MinutiaBlocks& blocksA, const MinutiaSet& transformedB,
                       const CandidatePair* pairs, int32_t pairCount, int32_t overlap) {
    if (pairCount == 0 || overlap < 1) return 0;
    constexpr int32_t kReach = kBlockReach;  // coinciding minutiae are less than 7 apart along each axis
    const int32_t nB = setCount(transformedB);
    uint64_t matchedA = 0;  // bit i: A's minutia i
    uint64_t matchedB = 0;  // bit j: transformed minutia j
    int32_t total = 0;    // T: sum of the weights listed
    int32_t entries = 0;  // K: weights listed
    int32_t pairsMatched = 0;  // K1

    // First pass: the candidate pairs that coincide under this alignment,
    // weighted by their support. A distance below 7 needs both offsets
    // below 7.
    for (int32_t p = 0; p < pairCount; ++p) {
        const MinutiaSet::Minutia& a = setA.minutiae[pairs[p].a];
        const MinutiaSet::Minutia& b = transformedB.minutiae[pairs[p].b];
        const int32_t dx = a.x - b.x;
        const int32_t dy = a.y - b.y;
        if (std::abs(dx) > kReach || std::abs(dy) > kReach) continue;
        const int32_t delta = foldedDifference(a.direction, b.direction);
        const int32_t d = nearDistance(dx, dy);
        if (delta < 13 && d < 7) {
            matchedA |= uint64_t{1} << pairs[p].a;
            matchedB |= uint64_t{1} << pairs[p].b;
            total += coincidenceWeight(d, delta) * pairs[p].support;
            ++entries;
            ++pairsMatched;
        }
    }

    // The transformed minutiae still free, listed for each free A minutia
    // within reach of them along both axes; `reached` marks the A minutiae
    // with any.
    uint64_t near[kMaxMinutiae] = {};
    uint64_t reached = 0;
    for (int32_t j = 0; j < nB; ++j) {
        if ((matchedB >> j & 1) != 0) continue;
        const MinutiaSet::Minutia& b = transformedB.minutiae[j];
        for (uint64_t around = minutiaeAround(blocksA, b.x, b.y) & ~matchedA; around != 0; around &= around - 1) {
            const int32_t i = std::countr_zero(around);
            const MinutiaSet::Minutia& a = setA.minutiae[i];
            // Only a minutia that could not be located may be out of reach.
            const uint64_t within =
                static_cast<uint64_t>((std::abs(a.x - b.x) <= kReach) & (std::abs(a.y - b.y) <= kReach));
            near[i] |= within << j;
            reached |= within << i;
        }
    }

    // Second pass: any other coinciding minutiae, each A minutia in order
    // against the free transformed ones in order. It ends as soon as a weight
    // it adds makes the list longer than 20 (the first pass alone may already
    // have made it so; the check follows each addition). An A minutia that
    // matches stays in its own sweep; each transformed minutia is used once.
    // Only the A minutiae with a transformed one within reach can match.
    bool full = false;
    for (uint64_t pending = reached; pending != 0 && !full; pending &= pending - 1) {
        const int32_t i = std::countr_zero(pending);
        const MinutiaSet::Minutia& a = setA.minutiae[i];
        uint64_t candidates = near[i] & ~matchedB;
        while (candidates != 0) {
            const int32_t j = std::countr_zero(candidates);
            candidates &= candidates - 1;
            const MinutiaSet::Minutia& b = transformedB.minutiae[j];
            const int32_t delta = foldedDifference(a.direction, b.direction);
            if (delta >= 13) continue;
            const int32_t d = nearDistance(a.x - b.x, a.y - b.y);
            if (d >= 7) continue;
            matchedA |= uint64_t{1} << i;
            matchedB |= uint64_t{1} << j;
            int32_t w = coincidenceWeight(d, delta);
            if (a.type != b.type) w /= 2;
            total += w;
            ++entries;
            if (entries > kSecondPassLimit) {
                full = true;
                break;
            }
        }
    }
    return alignmentScoreFormula(total, entries, overlap, pairsMatched, pairCount);
}

int32_t scoreAlignments(const MinutiaSet& setA, const MinutiaSet& setB, const CandidatePair* pairs,
                        int32_t pairCount, const OverlapGrid& grid) {
    constexpr int32_t kBestScore = 100;
    int32_t best = 0;
    MinutiaSet transformed;
    MinutiaBlocks blocksA;
    locateMinutiae(setA, blocksA);
    for (int32_t p = 0; p < std::min(pairCount, kAlignedPairs); ++p) {
        const MinutiaSet::Minutia& a = setA.minutiae[pairs[p].a];
        const MinutiaSet::Minutia& b = setB.minutiae[pairs[p].b];
        int32_t turn = a.direction - b.direction;
        if (turn < 0) turn += 360;
        for (int32_t step = -kAngleStep; step <= kAngleStep; step += kAngleStep) {
            const int32_t theta = turn + step;
            const int32_t countB = alignAndCount(setB, pairs[p].b, a.x, a.y, theta, grid, kGridBoxA, &transformed);
            const int32_t countA = alignAndCount(setA, pairs[p].a, b.x, b.y, -theta, grid, kGridBoxB, nullptr);
            const int32_t overlap = std::max(countA, countB);
            if (overlap > 0)
                best = std::max(best, scoreAlignment(setA, blocksA, transformed, pairs, pairCount, overlap));
            // No later alignment can do better than the cap.
            if (best == kBestScore) return best;
        }
    }
    return best;
}

namespace {

// The candidate pairs of two templates, their decoded sets and the overlap
// grid (in scratch); the number of pairs, 0 also when a template is not
// valid.
int32_t decodeAndPair(const uint8_t* templateA, const uint8_t* templateB, uint8_t* scratch, MinutiaSet& setA,
                      MinutiaSet& setB, CandidatePair* pairs, OverlapGrid& grid) {
    if (decodeTemplate(templateA, setA) == 0) return 0;
    if (decodeTemplate(templateB, setB) == 0) return 0;

    // Scratch: the overlap grid, then the relations of A and of B.
    grid = buildOverlapGrid(setA, setB, scratch);
    uint8_t* relations = scratch + kGridMaxCells;
    relations += (alignof(RelationList) - reinterpret_cast<uintptr_t>(relations) % alignof(RelationList)) %
                 alignof(RelationList);
    static_assert(kGridMaxCells + alignof(RelationList) + 2 * sizeof(RelationList) <= kMatchScratchBytes);

    // The supports straight from the lists of relations, which need not be
    // sorted into rows for that. A decoded minutia is always a ridge ending
    // or a bifurcation (its type is one bit plus one), as the lists need.
    RelationList* listA = new (relations) RelationList;
    RelationList* listB = new (relations + sizeof(RelationList)) RelationList;
    listRelations(setA, *listA);
    listRelations(setB, *listB);
    SupportTable supports;
    countAllSupports(setA, *listA, setB, *listB, supports);
    return findCandidatePairs(setA, supports, pairs);
}

// The score of two templates: 0 without a candidate pair, else what
// `scoreOf` (sets, pairs, their count, grid) finds from the pairs.
template <typename ScoreOf>
int32_t scoreTemplates(const uint8_t* templateA, const uint8_t* templateB, uint8_t* scratch, ScoreOf scoreOf) {
    MinutiaSet setA;
    MinutiaSet setB;
    CandidatePair pairs[kMaxMinutiae];
    OverlapGrid grid{};
    const int32_t pairCount = decodeAndPair(templateA, templateB, scratch, setA, setB, pairs, grid);
    return pairCount == 0 ? 0 : scoreOf(setA, setB, pairs, pairCount, grid);
}

}  // namespace

int32_t matchTemplates(const uint8_t* templateA, const uint8_t* templateB, uint8_t* scratch) {
    return scoreTemplates(templateA, templateB, scratch, scoreAlignments);
}

int32_t matchTemplatesReaching(const uint8_t* templateA, const uint8_t* templateB, uint8_t* scratch,
                               int32_t floor) {
    return scoreTemplates(templateA, templateB, scratch,
                          [floor](const MinutiaSet& setA, const MinutiaSet& setB, const CandidatePair* pairs,
                                  int32_t pairCount, const OverlapGrid&) {
                              AlignmentSet alignedA;
                              AlignmentSet alignedB;
                              prepareAlignmentSet(setA, alignedA);
                              prepareAlignmentSet(setB, alignedB);
                              return scorePreparedAlignments(alignedA, alignedB, pairs, pairCount, floor);
                          });
}

int32_t securityThreshold(int32_t level) {
    switch (level) {
        case 1: return 16;
        case 2: return 28;
        case 4: return 66;
        case 5: return 70;
        default: return 42;
    }
}

int32_t matchDecision(int32_t score, int32_t level) {
    return score >= 1 && score >= securityThreshold(level) ? 1 : 0;
}

int32_t verifyMatch(const uint8_t* templateA, const uint8_t* templateB, uint8_t* scratch, int32_t level) {
    // Only whether the score reaches the threshold matters.
    return matchDecision(matchTemplatesReaching(templateA, templateB, scratch, securityThreshold(level)), level);
}

}  // namespace kv
