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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A distance intSqrt(dx² + dy²) lies in 1..65 exactly when both offsets lie
// in -65..65 (the tables' reach) and dx² + dy² in 1..66² - 1. Coinciding
// minutiae have no relation (an entry of distance 0 is empty).
constexpr int32_t kLargestRelationSquare = (kRelationRadius + 1) * (kRelationRadius + 1) - 1;

// The relation of r to c, when they are close: nearDistance and
// nearDirection, with one index into both tables (the distance is the same
// with the two offsets swapped), and without the direction's case of
// coinciding points, which are never close.
void addPairRelation(const MinutiaSet& set, int32_t r, int32_t c, PairRelations& pairs, int32_t& count) {
    const MinutiaSet::Minutia& mr = set.minutiae[r];
    const MinutiaSet::Minutia& mc = set.minutiae[c];
    // The offsets as the closeness test takes them: modulo 2^32.
    const int32_t dx = static_cast<int32_t>(static_cast<uint32_t>(mc.x) - static_cast<uint32_t>(mr.x));
    const int32_t dy = static_cast<int32_t>(static_cast<uint32_t>(mc.y) - static_cast<uint32_t>(mr.y));
    static_assert(kRelationRadius <= kNearReach);
    // All ones when the offset is negative.
    const int32_t left = dx < 0 ? -1 : 0;
    const int32_t up = dy < 0 ? -1 : 0;
    // The tables' entry (|dy|, |dx|).
    const int32_t at = ((dy ^ up) - up) * (kNearReach + 1) + ((dx ^ left) - left);
    const int32_t d = (&kNearDistanceTable.values[0][0])[at];
    const int32_t a = (&kNearAtanTable.values[0][0])[at];
    // directionBetween(r, c): the quadrant's turn (180 to the left, 360 up
    // and not left) plus a, or minus a when exactly one offset is negative;
    // as arithmetic (the quadrant cannot be guessed).
    const int32_t flip = left ^ up;
    const int32_t toward = (left & 180) + (up & ~left & 360) + ((a ^ flip) - flip);
    const int32_t back = toward + 180 - (toward >= 180 ? 360 : 0);
    int32_t betaR = mr.direction - toward;
    betaR += betaR < 0 ? 360 : 0;
    int32_t betaC = mc.direction - back;
    betaC += betaC < 0 ? 360 : 0;
    pairs.distance[count] = static_cast<uint8_t>(d);
    pairs.angleFirst[count] = static_cast<int16_t>(betaR);
    pairs.angleSecond[count] = static_cast<int16_t>(betaC);
    pairs.first[count] = static_cast<uint8_t>(r);
    pairs.second[count] = static_cast<uint8_t>(c);
    ++count;
}

// One pair at a time. The arithmetic of the test is unsigned: offsets out
// of reach may wrap, but then the pair is out anyway.
void listPairRelationsOneByOne(const MinutiaSet& set, int32_t n, PairRelations& pairs) {
    int32_t count = 0;
    for (int32_t r = 0; r < n; ++r) {
        const uint32_t xr = static_cast<uint32_t>(set.minutiae[r].x);
        const uint32_t yr = static_cast<uint32_t>(set.minutiae[r].y);
        for (int32_t c = r + 1; c < n; ++c) {
            constexpr uint32_t kReach = kRelationRadius;
            const uint32_t dx = static_cast<uint32_t>(set.minutiae[c].x) - xr;
            const uint32_t dy = static_cast<uint32_t>(set.minutiae[c].y) - yr;
            const uint32_t squared = dx * dx + dy * dy;
            if (dx + kReach <= 2 * kReach && dy + kReach <= 2 * kReach &&
                squared - 1 < static_cast<uint32_t>(kLargestRelationSquare))
                addPairRelation(set, r, c, pairs, count);
        }
    }
    pairs.count = count;
}

#if defined(__SSE2__)
// The close pairs found eight at a time, for positions within
// ±kSmallPositions, whose offsets and squares (within reach) fit 16 bits.
// Positions are padded to whole groups of eight with a point far from all
// of them.
constexpr int32_t kSmallPositions = 0x1000;
constexpr int32_t kPaddedMinutiae = 56;

bool smallPositions(const MinutiaSet& set, int32_t n) {
    bool small = true;
    for (int32_t k = 0; k < n; ++k) {
        const MinutiaSet::Minutia& m = set.minutiae[k];
        small &= (m.x >= -kSmallPositions) & (m.x <= kSmallPositions) & (m.y >= -kSmallPositions) &
                 (m.y <= kSmallPositions);
    }
    return small;
}

void listPairRelationsByEights(const MinutiaSet& set, int32_t n, PairRelations& pairs) {
    int16_t xs[kPaddedMinutiae];
    int16_t ys[kPaddedMinutiae];
    for (int32_t k = 0; k < kPaddedMinutiae; ++k) {
        xs[k] = static_cast<int16_t>(k < n ? set.minutiae[k].x : 3 * kSmallPositions);
        ys[k] = static_cast<int16_t>(k < n ? set.minutiae[k].y : 3 * kSmallPositions);
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i reach = _mm_set1_epi16(kRelationRadius + 1);
    const __m128i largest = _mm_set1_epi16(kLargestRelationSquare + 1);
    int32_t count = 0;
    for (int32_t r = 0; r < n; ++r) {
        const __m128i xr = _mm_set1_epi16(xs[r]);
        const __m128i yr = _mm_set1_epi16(ys[r]);
        uint64_t close = 0;
        for (int32_t c0 = (r + 1) & ~7; c0 < n; c0 += 8) {
            const __m128i dx = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xs + c0)), xr);
            const __m128i dy = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + c0)), yr);
            const __m128i ax = _mm_max_epi16(dx, _mm_sub_epi16(zero, dx));
            const __m128i ay = _mm_max_epi16(dy, _mm_sub_epi16(zero, dy));
            const __m128i squared = _mm_add_epi16(_mm_mullo_epi16(ax, ax), _mm_mullo_epi16(ay, ay));
            const __m128i within = _mm_and_si128(_mm_and_si128(_mm_cmplt_epi16(ax, reach), _mm_cmplt_epi16(ay, reach)),
                                                 _mm_and_si128(_mm_cmpgt_epi16(squared, zero),
                                                               _mm_cmplt_epi16(squared, largest)));
            close |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(within, zero))) << c0;
        }
        // The later ones, in the order of c.
        for (close &= ~((uint64_t{2} << r) - 1); close != 0; close &= close - 1)
            addPairRelation(set, r, std::countr_zero(close), pairs, count);
    }
    pairs.count = count;
}
#endif

}  // namespace

void listPairRelations(const MinutiaSet& set, PairRelations& pairs) {
    const int32_t n = setCount(set);
#if defined(__SSE2__)
    if (smallPositions(set, n)) return listPairRelationsByEights(set, n, pairs);
#endif
    listPairRelationsOneByOne(set, n, pairs);
}

void listRelations(const MinutiaSet& set, RelationList& list) {
    PairRelations pairs;
    listPairRelations(set, pairs);
    // Each pair from r to c, then seen from c, where the two angles trade
    // places.
    for (int32_t k = 0; k < pairs.count; ++k) {
        const int32_t i = 2 * k;
        list.distance[i] = list.distance[i + 1] = pairs.distance[k];
        list.angleR[i] = list.angleC[i + 1] = pairs.angleFirst[k];
        list.angleC[i] = list.angleR[i + 1] = pairs.angleSecond[k];
        list.row[i] = list.column[i + 1] = pairs.first[k];
        list.column[i] = list.row[i + 1] = pairs.second[k];
    }
    list.count = 2 * pairs.count;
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

void recordSupport(SupportTable& supports, int32_t a, int32_t b, int32_t support) {
    supports.values[a][b] = static_cast<uint8_t>(support);
    if (support >= kMinimumSupport) supports.candidates[a] |= uint64_t{1} << b;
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
    // In the order of a, then by decreasing support, equal supports keeping
    // their order: what the stable exchange sort leaves.
    CandidatePair found[kMaxMinutiae];
    int32_t count = 0;
    // The place of each minutia of B's pair in the list, or -1.
    int8_t placeOf[64];
    std::fill_n(placeOf, 64, int8_t{-1});
    int32_t largestSupport = 0;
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
        const int32_t earlier = placeOf[best];
        if (earlier >= 0) {
            if (pair.support > found[earlier].support) found[earlier] = pair;
        } else {
            placeOf[best] = static_cast<int8_t>(count);
            found[count++] = pair;
        }
        largestSupport = std::max(largestSupport, bestSupport);
    }
    // A stable counting sort, largest support first.
    int32_t starts[256] = {};
    for (int32_t i = 0; i < count; ++i) ++starts[found[i].support];
    for (int32_t support = largestSupport, sum = 0; support >= 0; --support) {
        const int32_t here = starts[support];
        starts[support] = sum;
        sum += here;
    }
    for (int32_t i = 0; i < count; ++i) pairs[starts[found[i].support]++] = found[i];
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

// The candidate pairs of two templates and their decoded sets; the number
// of pairs, 0 also when a template is not valid.
int32_t decodeAndPair(const uint8_t* templateA, const uint8_t* templateB, MinutiaSet& setA, MinutiaSet& setB,
                      CandidatePair* pairs) {
    if (decodeTemplate(templateA, setA) == 0) return 0;
    if (decodeTemplate(templateB, setB) == 0) return 0;
    // A decoded minutia is always a ridge ending or a bifurcation (its type
    // is one bit plus one), as the sweep needs.
    SupportTable supports;
    countPairSupports(setA, setB, supports);
    return findCandidatePairs(setA, supports, pairs);
}

// The score of two templates: 0 without a candidate pair, else what
// `scoreOf` (sets, pairs, their count) finds from the pairs.
template <typename ScoreOf>
int32_t scoreTemplates(const uint8_t* templateA, const uint8_t* templateB, ScoreOf scoreOf) {
    MinutiaSet setA;
    MinutiaSet setB;
    CandidatePair pairs[kMaxMinutiae];
    const int32_t pairCount = decodeAndPair(templateA, templateB, setA, setB, pairs);
    return pairCount == 0 ? 0 : scoreOf(setA, setB, pairs, pairCount);
}

}  // namespace

int32_t matchTemplates(const uint8_t* templateA, const uint8_t* templateB, uint8_t* scratch) {
    return scoreTemplates(templateA, templateB,
                          [scratch](const MinutiaSet& setA, const MinutiaSet& setB, const CandidatePair* pairs,
                                    int32_t pairCount) {
                              // Scratch: the overlap grid.
                              static_assert(kGridMaxCells <= kMatchScratchBytes);
                              const OverlapGrid grid = buildOverlapGrid(setA, setB, scratch);
                              return scoreAlignments(setA, setB, pairs, pairCount, grid);
                          });
}

int32_t matchTemplatesReaching(const uint8_t* templateA, const uint8_t* templateB, int32_t floor) {
    // The prepared alignments read the overlap grid as the two boxes, or
    // build it themselves when the frames make it more than that.
    return scoreTemplates(templateA, templateB,
                          [floor](const MinutiaSet& setA, const MinutiaSet& setB, const CandidatePair* pairs,
                                  int32_t pairCount) {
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

int32_t verifyMatch(const uint8_t* templateA, const uint8_t* templateB, int32_t level) {
    // Only whether the score reaches the threshold matters.
    return matchDecision(matchTemplatesReaching(templateA, templateB, securityThreshold(level)), level);
}

}  // namespace kv
