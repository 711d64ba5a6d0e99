// The matcher's stages against plain forms of the same computations: the
// relation table built pair by pair with intSqrt and directionBetween and
// sorted by exchanges, the support of each pair by countSupport's merge (from
// sorted tables and from the unsorted relation lists the matcher uses), the
// second scoring pass over every pair of minutiae. The matcher takes shorter
// ways to the same values; these tests hold it to them on random and hostile
// input, and on the supports of real templates.
#include "algorithm/features/feature_template.h"
#include "algorithm/features/geometry.h"
#include "algorithm/features/matcher_internal.h"
#include "algorithm/features/prepared_alignments.h"
#include "algorithm/image/extraction_pipeline.h"
#include "support/test_data.h"

#include "support/xorshift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using kv::CandidatePair;
using kv::MinutiaSet;
using kv::RelationEntry;

using kvtest::XorShift;

using Table = std::vector<RelationEntry>;

int32_t folded(int32_t a, int32_t b) {
    const int32_t d = std::abs(a - b);
    return d > 180 ? 360 - d : d;
}

// ---------------------------------------------------------------- plain forms

void plainSortRows(RelationEntry* table, int32_t count) {
    // Only the first count rows are touched. Each row is first compacted, then exchange-sorted.
    // Because the swap happens only on a strict `<`, entries of equal distance keep their
    // compacted order, so the matcher's sort must reproduce this exact tie order and not just some
    // descending order.
    for (int32_t r = 0; r < count; ++r) {
        RelationEntry* row = table + r * kv::kRelationRowLength;
        int32_t filled = 0;
        // Entries with distance 0 count as empty and are dropped here, whatever their angles or
        // flags hold. Filled entries keep their relative order.
        for (int32_t c = 0; c < kv::kRelationRowLength; ++c)
            if (row[c].distance != 0) row[filled++] = row[c];
        // The vacated tail is value-initialised, so every sorted row ends in all-zero entries.
        for (int32_t c = filled; c < kv::kRelationRowLength; ++c) row[c] = RelationEntry{};
        // After each sweep the smallest remaining distance has sunk to index end, so the next
        // sweep can stop one slot earlier.
        for (int32_t end = filled - 1; end > 0; --end)
            for (int32_t i = 0; i < end; ++i)
                if (row[i].distance < row[i + 1].distance) std::swap(row[i], row[i + 1]);
    }
}

// Starts from an all-zero table and fills, for each unordered pair r < c, the entry at column c of
// row r and its mirror at column r of row c. Rows start at r * 50. Rows at or past set.count stay
// zero.
Table plainRelationTable(const MinutiaSet& set) {
    Table table(kv::kRelationTableEntries, RelationEntry{});
    const int32_t n = set.count;
    for (int32_t r = 0; r < n; ++r) {
        const auto& mr = set.minutiae[r];
        for (int32_t c = r + 1; c < n; ++c) {
            const auto& mc = set.minutiae[c];
            const int32_t dx = mr.x - mc.x;
            const int32_t dy = mr.y - mc.y;
            // The bounding-box test runs before any squaring, so offsets such as 1 << 20 are never
            // squared and dx * dx stays within int32.
            if (std::abs(dx) > 65 || std::abs(dy) > 65) continue;
            const int32_t d = kv::intSqrt(dx * dx + dy * dy);
            // This catches pairs that pass the box test but lie too far apart diagonally, for
            // example dx = dy = 60, where the squared sum is 7200.
            if (d > 65) continue;
            const int32_t toward = kv::directionBetween(mr.x, mr.y, mc.x, mc.y);
            // Turns the line's direction by half a turn, so c looks back along the same line
            // toward r. The result stays in 0..359 whenever toward does.
            const int32_t back = toward < 180 ? toward + 180 : toward - 180;
            // Each beta is the minutia's own direction relative to the line. It is lifted by 360
            // at most once. Directions up to 511 can therefore leave beta at 256 or more. Example:
            // direction 400 with toward 100 gives 300, which is stored as angle 44 (300 & 0xFF)
            // plus flag 0x40 for the ninth bit.
            int32_t betaR = mr.direction - toward;
            if (betaR < 0) betaR += 360;
            int32_t betaC = mc.direction - back;
            if (betaC < 0) betaC += 360;
            // Bit 0x40 carries r's ninth angle bit and bit 0x80 carries c's. Bits 0x01 and 0x02
            // mark r and c as type 2.
            const uint8_t flags = static_cast<uint8_t>((betaR & 0x100 ? 0x40 : 0) | (betaC & 0x100 ? 0x80 : 0) |
                                                       (mr.type == 2 ? 0x01 : 0) | (mc.type == 2 ? 0x02 : 0));
            table[r * 50 + c] = {static_cast<uint8_t>(d), static_cast<uint8_t>(betaR & 0xFF),
                                 static_cast<uint8_t>(betaC & 0xFF), flags};
            // A pair on the same spot keeps only its row-r entry, and the row compaction then
            // drops that entry too, so no mirror is needed.
            if (d == 0) continue;
            // Seen from row c the roles swap, so both the ninth-bit pair and the type pair change
            // places.
            const uint8_t mirrored = static_cast<uint8_t>((flags & 0x40 ? 0x80 : 0) | (flags & 0x80 ? 0x40 : 0) |
                                                          (flags & 0x01 ? 0x02 : 0) | (flags & 0x02 ? 0x01 : 0));
            table[c * 50 + r] = {static_cast<uint8_t>(d), static_cast<uint8_t>(betaC & 0xFF),
                                 static_cast<uint8_t>(betaR & 0xFF), mirrored};
        }
    }
    // Sorting over n rows exactly mirrors what buildRelationTable is expected to do with
    // set.count.
    plainSortRows(table.data(), n);
    return table;
}

// The first pass takes the candidate pairs as given. The second pass greedily matches the
// remaining minutiae: each unmatched A minutia, in index order, takes the first unmatched B
// minutia in range. The totals then go to the shared score formula, so only the way the sums are
// gathered is checked.
int32_t plainScoreAlignment(const MinutiaSet& setA, const MinutiaSet& t, const CandidatePair* pairs,
                            int32_t pairCount, int32_t overlap) {
    // With no pairs or no overlap the score is 0 without calling the formula.
    if (pairCount == 0 || overlap < 1) return 0;
    // Indexes up to 49 on either side are assumed, matching the sets' capacity of 50.
    bool matchedA[50] = {};
    bool matchedB[50] = {};
    int32_t total = 0, entries = 0, pairsMatched = 0;
    // A pair that is both close and well aligned gets the flat 88. Otherwise the weight falls with
    // angle and distance: d = 5 and delta = 10 give 88 - 30 - 35 = 23. At the pass limits, d = 6
    // and delta = 12, the weight is still 10.
    auto weight = [](int32_t d, int32_t delta) { return d < 4 && delta < 8 ? 88 : 88 - 3 * delta - 7 * d; };
    for (int32_t p = 0; p < pairCount; ++p) {
        const auto& a = setA.minutiae[pairs[p].a];
        const auto& b = t.minutiae[pairs[p].b];
        const int32_t delta = folded(a.direction, b.direction);
        const int32_t d = kv::intSqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
        // A pair that fails these limits marks nothing, so both of its minutiae stay open for the
        // second pass.
        if (delta < 13 && d < 7) {
            matchedA[pairs[p].a] = matchedB[pairs[p].b] = true;
            // Only the first pass multiplies by support. Second-pass weights count once.
            total += weight(d, delta) * pairs[p].support;
            ++entries;
            ++pairsMatched;
        }
    }
    // Set once entries passes 20. It ends the outer loop as well as the inner one.
    bool full = false;
    for (int32_t i = 0; i < setA.count && !full; ++i) {
        if (matchedA[i]) continue;
        const auto& a = setA.minutiae[i];
        for (int32_t j = 0; j < t.count; ++j) {
            if (matchedB[j]) continue;
            const auto& b = t.minutiae[j];
            const int32_t dx = a.x - b.x, dy = a.y - b.y;
            // A cheap box test before the square root. Offsets of 7 or more on either axis can
            // never give d < 7.
            if (std::abs(dx) >= 7 || std::abs(dy) >= 7) continue;
            const int32_t delta = folded(a.direction, b.direction);
            if (delta >= 13) continue;
            const int32_t d = kv::intSqrt(dx * dx + dy * dy);
            if (d >= 7) continue;
            matchedA[i] = matchedB[j] = true;
            int32_t w = weight(d, delta);
            // A type mismatch halves the weight with integer division, so 23 becomes 11.
            if (a.type != b.type) w /= 2;
            total += w;
            // Entries include the first pass's matches. If the first pass already reached 20, the
            // very first second-pass match is added and then stops the sweep.
            if (++entries > 20) {
                full = true;
                break;
            }
        }
    }
    return kv::alignmentScoreFormula(total, entries, overlap, pairsMatched, pairCount);
}

// ---------------------------------------------------------------- inputs

MinutiaSet emptySet() {
    // A set with no minutiae, capacity 50 and the default 128 by 152 frame. The other generators
    // start from it.
    MinutiaSet set{};
    set.capacity = 50;
    set.frameWidth = 128;
    set.frameHeight = 152;
    return set;
}

// Positions within `spread` of a centre, some on a coarse lattice so that
// equal distances are common; directions up to 511 as a template may carry.
MinutiaSet randomSet(XorShift& rng) {
    MinutiaSet set = emptySet();
    // Any count from an empty set up to a full one.
    set.count = rng.below(51);
    const int32_t spread = 4 + rng.below(150);
    const int32_t step = 1 + rng.below(5);
    // One set in four draws directions up to 511, which exercises the angles' ninth bit in the
    // relation table.
    const int32_t directions = rng.below(4) == 0 ? 512 : 360;
    for (int32_t k = 0; k < set.count; ++k) {
        // Draws are snapped down to multiples of step and then offset. For example, step 3 and a
        // draw of 100 give 99 + 20 = 119. The result is capped at 255.
        set.minutiae[k].x = std::min(255, (rng.below(spread) / step) * step + 20);
        set.minutiae[k].y = std::min(255, (rng.below(spread) / step) * step + 10);
        set.minutiae[k].direction = rng.below(directions);
        set.minutiae[k].type = static_cast<uint8_t>(1 + rng.below(2));
    }
    return set;
}

// A's minutiae moved a little, some far off or outside 0..255, as an
// alignment leaves them.
MinutiaSet nearCopy(const MinutiaSet& a, XorShift& rng) {
    MinutiaSet t = emptySet();
    // The near copy has up to three minutiae more or fewer than A, kept within 0..50.
    t.count = std::max(0, std::min(50, a.count + rng.below(7) - 3));
    for (int32_t k = 0; k < t.count; ++k) {
        // The index wraps when T is longer than A. An empty A falls back to position 60 and
        // direction 0.
        const auto& m = a.minutiae[k % std::max(a.count, 1)];
        // One minutia in four moves up to 40 on each axis instead of up to 8. That usually puts it
        // beyond the second pass's reach of 7.
        const int32_t jitter = rng.below(4) == 0 ? 40 : 8;
        t.minutiae[k].x = (a.count > 0 ? m.x : 60) + rng.below(2 * jitter + 1) - jitter;
        t.minutiae[k].y = (a.count > 0 ? m.y : 60) + rng.below(2 * jitter + 1) - jitter;
        // Shifts the direction by up to 15 either way. One time in eight it also adds 360, so
        // directions can exceed 359 or go negative.
        t.minutiae[k].direction = (a.count > 0 ? m.direction : 0) + rng.below(31) - 15 + (rng.below(8) == 0 ? 360 : 0);
        t.minutiae[k].type = static_cast<uint8_t>(1 + rng.below(2));
    }
    // Rare coordinates outside 0..255 check that both scorers handle positions a template could
    // not hold.
    if (rng.below(10) == 0 && t.count > 0) t.minutiae[0].x = -30;
    if (rng.below(10) == 0 && t.count > 0) t.minutiae[t.count - 1].y = 300;
    return t;
}

// ---------------------------------------------------------------- tests

TEST(MatcherEquivalence, RelationTablesEqualThePlainComputation) {
    // The table is refilled with 7s before every build. Any entry that buildRelationTable failed
    // to write, including those in rows past the count, would then differ from the plain table's
    // zeros.
    XorShift rng{0xA11CE5u};
    Table table(kv::kRelationTableEntries);
    for (int32_t i = 0; i < 3000; ++i) {
        const MinutiaSet set = randomSet(rng);
        std::fill(table.begin(), table.end(), RelationEntry{7, 7, 7, 7});
        kv::buildRelationTable(set, table.data());
        const Table expected = plainRelationTable(set);
        for (int32_t e = 0; e < kv::kRelationTableEntries; ++e) {
            ASSERT_EQ(table[e].distance, expected[e].distance) << i << " entry " << e;
            ASSERT_EQ(table[e].angleR, expected[e].angleR) << i << " entry " << e;
            ASSERT_EQ(table[e].angleC, expected[e].angleC) << i << " entry " << e;
            ASSERT_EQ(table[e].flags, expected[e].flags) << i << " entry " << e;
        }
    }
}

// The plain sort sees the count clamped to 0..50, so sortRelationRows must treat a negative count
// as no rows and a count above 50 as all rows.
TEST(MatcherEquivalence, RowSortEqualsTheExchangeSort) {
    // Rows with gaps, any distance 0..255 and many ties; rows past the count
    // stay as they are.
    XorShift rng{0x50E7u};
    for (int32_t i = 0; i < 500; ++i) {
        Table table(kv::kRelationTableEntries);
        for (RelationEntry& e : table) {
            // A third of the entries are empty, a third are multiples of 10 below 60 (which makes
            // many ties), and a third are any byte.
            const int32_t kind = rng.below(3);
            e = {static_cast<uint8_t>(kind == 0 ? 0 : kind == 1 ? rng.below(6) * 10 : rng.below(256)),
                 static_cast<uint8_t>(rng.next()), static_cast<uint8_t>(rng.next()), static_cast<uint8_t>(rng.next())};
        }
        Table expected = table;
        // Counts from -2 up to 52, so both out-of-range sides are tried.
        const int32_t count = rng.below(55) - 2;
        kv::sortRelationRows(table.data(), count);
        plainSortRows(expected.data(), std::clamp(count, 0, 50));
        for (int32_t e = 0; e < kv::kRelationTableEntries; ++e) {
            ASSERT_EQ(table[e].distance, expected[e].distance) << i << " entry " << e;
            ASSERT_EQ(table[e].angleR, expected[e].angleR) << i << " entry " << e;
            ASSERT_EQ(table[e].angleC, expected[e].angleC) << i << " entry " << e;
            ASSERT_EQ(table[e].flags, expected[e].flags) << i << " entry " << e;
        }
    }
}

// Builds both tables and counts every support in two ways. Each must equal countSupport applied to
// row i of A and row j of B. A pair of differing types must give 0. Bit j of row i's candidate
// mask must be set exactly when the support reaches kMinimumSupport.
void expectSupportsPairByPair(const MinutiaSet& a, const MinutiaSet& b, const std::string& what) {
    Table tableA(kv::kRelationTableEntries), tableB(kv::kRelationTableEntries);
    kv::buildRelationTable(a, tableA.data());
    kv::buildRelationTable(b, tableB.data());
    // From the sorted tables, and from the pairs of relations as the
    // matcher counts them.
    kv::SupportTable fromTables, fromLists;
    kv::countAllSupports(a, tableA.data(), b, tableB.data(), fromTables);
    kv::countPairSupports(a, b, fromLists);
    for (int32_t i = 0; i < a.count; ++i) {
        uint64_t candidates = 0;
        for (int32_t j = 0; j < b.count; ++j) {
            const int32_t expected = a.minutiae[i].type != b.minutiae[j].type
                                         ? 0
                                         : kv::countSupport(tableA.data() + i * 50, a.count, tableB.data() + j * 50,
                                                            b.count);
            ASSERT_EQ(fromTables.values[i][j], expected) << what << " pair " << i << "," << j;
            ASSERT_EQ(fromLists.values[i][j], expected) << what << " pair " << i << "," << j << " from lists";
            if (expected >= kv::kMinimumSupport) candidates |= uint64_t{1} << j;
        }
        ASSERT_EQ(fromTables.candidates[i], candidates) << what << " row " << i;
        ASSERT_EQ(fromLists.candidates[i], candidates) << what << " row " << i << " from lists";
    }
}

TEST(MatcherEquivalence, AllSupportsEqualCountSupportOfEachPair) {
    XorShift rng{0x5099u};
    for (int32_t i = 0; i < 1500; ++i) {
        const MinutiaSet a = randomSet(rng);
        // B: another random set, or a near copy of A so that many relations agree.
        MinutiaSet b = rng.below(2) == 0 ? randomSet(rng) : a;
        // Half the time the copy is disturbed: x by up to 2 and direction by up to 10. Both are
        // clamped, so values stay within a template's ranges while distances and angles near the
        // limits change.
        if (b.count > 0 && rng.below(2) == 0) {
            for (int32_t k = 0; k < b.count; ++k) {
                b.minutiae[k].x = std::clamp(b.minutiae[k].x + rng.below(5) - 2, 0, 255);
                b.minutiae[k].direction = std::clamp(b.minutiae[k].direction + rng.below(21) - 10, 0, 511);
            }
        }
        expectSupportsPairByPair(a, b, "random " + std::to_string(i));
    }
}

// Sets that take the matcher's other ways: every pair close (50 minutiae in
// a small square, many on the same spot, so the most pairs and pairs of
// distance 0), no pair close, minutiae on the frame's edges and corners,
// and positions far outside a template's reach (but close to each other).
std::vector<MinutiaSet> unusualSets(XorShift& rng) {
    std::vector<MinutiaSet> sets;
    // 40 rounds of four sets each, 160 sets in all.
    for (int32_t i = 0; i < 40; ++i) {
        MinutiaSet crowded = emptySet();
        crowded.count = 50;
        // There are only 6 x spots and 5 y spots, 30 positions for 50 minutiae, so at least 20
        // share a spot with another. Every pair lies within 65. The initializers give direction,
        // x, y, type in that order.
        for (int32_t k = 0; k < 50; ++k)
            crowded.minutiae[k] = {rng.below(512), 60 + rng.below(6) * 3, 70 + rng.below(5) * 4,
                                   static_cast<uint8_t>(1 + rng.below(2))};
        sets.push_back(crowded);

        MinutiaSet apart = emptySet();
        // Up to nine minutiae on a 3 by 3 lattice 120 apart, beyond the 65 limit, so no pair
        // relates.
        apart.count = 1 + rng.below(9);
        for (int32_t k = 0; k < apart.count; ++k)
            apart.minutiae[k] = {rng.below(360), (k % 3) * 120, (k / 3) * 120, static_cast<uint8_t>(1 + rng.below(2))};
        sets.push_back(apart);

        MinutiaSet edges = emptySet();
        edges.count = 50;
        // Coordinates on and beside 0, the default frame's 128 and 152, and 255.
        constexpr int32_t kEdges[] = {0, 1, 127, 128, 151, 152, 255};
        for (int32_t k = 0; k < 50; ++k)
            edges.minutiae[k] = {rng.below(360), kEdges[rng.below(7)], kEdges[rng.below(7)],
                                 static_cast<uint8_t>(1 + rng.below(2))};
        sets.push_back(edges);

        MinutiaSet far = randomSet(rng);
        const int32_t shiftX = rng.below(2) == 0 ? 5000 : -70000;
        const int32_t shiftY = rng.below(2) == 0 ? 4096 : 1 << 20;
        for (int32_t k = 0; k < far.count; ++k) {
            far.minutiae[k].x += shiftX;
            // Every fourth minutia keeps its y while the rest shift by up to 1 << 20. The shifted
            // minutiae keep their mutual relations, while pairs across the two groups must be
            // rejected by the box test.
            far.minutiae[k].y += k % 4 == 0 ? 0 : shiftY;
        }
        sets.push_back(far);
    }
    return sets;
}

// Besides its relation table, each unusual set is compared with itself, with the next set
// (wrapping at the end), and, as A, with a fresh random set.
TEST(MatcherEquivalence, RelationsAndSupportsOfUnusualSetsEqualThePlainComputation) {
    XorShift rng{0xC20D5u};
    const std::vector<MinutiaSet> sets = unusualSets(rng);
    Table table(kv::kRelationTableEntries);
    for (size_t i = 0; i < sets.size(); ++i) {
        kv::buildRelationTable(sets[i], table.data());
        const Table expected = plainRelationTable(sets[i]);
        for (int32_t e = 0; e < kv::kRelationTableEntries; ++e) {
            ASSERT_EQ(table[e].distance, expected[e].distance) << i << " entry " << e;
            ASSERT_EQ(table[e].angleR, expected[e].angleR) << i << " entry " << e;
            ASSERT_EQ(table[e].angleC, expected[e].angleC) << i << " entry " << e;
            ASSERT_EQ(table[e].flags, expected[e].flags) << i << " entry " << e;
        }
        // Against itself, its neighbour and a random set.
        MinutiaSet other = randomSet(rng);
        expectSupportsPairByPair(sets[i], sets[i], "unusual " + std::to_string(i) + " itself");
        expectSupportsPairByPair(sets[i], sets[(i + 1) % sets.size()], "unusual " + std::to_string(i) + " next");
        expectSupportsPairByPair(other, sets[i], "unusual " + std::to_string(i) + " random");
    }
}

TEST(MatcherEquivalence, AllSupportsEqualCountSupportOnRealTemplates) {
    KV_SKIP_WITHOUT_DATA();
    std::vector<MinutiaSet> sets;
    const std::vector<std::string> paths = kvtest::capturedImagePaths();
    // Samples at most 16 images spread evenly over the list. The stride is at least 1, so short
    // lists are read in full.
    for (size_t i = 0; i < paths.size() && sets.size() < 16; i += std::max<size_t>(1, paths.size() / 16)) {
        const auto image = kvtest::readPgm(paths[i]);
        // Only 256 by 304 images are extracted. Unreadable or differently sized files are skipped.
        if (!image || image->width != 256 || image->height != 304) continue;
        std::array<uint8_t, 256> t{};
        MinutiaSet set;
        if (kv::extractFeatures(image->pixels.data(), t.data()) != kv::kExtractionOk) continue;
        // A template is kept only if extraction succeeds and decoding returns nonzero.
        if (kv::decodeTemplate(t.data(), set) != 0) sets.push_back(set);
    }
    // At least 8 templates are required. Every ordered pair, each set with itself included, is
    // then checked.
    ASSERT_GE(sets.size(), 8u);
    for (size_t i = 0; i < sets.size(); ++i)
        for (size_t j = 0; j < sets.size(); ++j)
            expectSupportsPairByPair(sets[i], sets[j], "real " + std::to_string(i) + "/" + std::to_string(j));
}

// Candidate pairs as the steps read: the best b of each a (the first on
// equal support), one pair per b, then the stable exchange sort.
std::vector<CandidatePair> plainCandidatePairs(int32_t nA, const kv::SupportTable& supports) {
    std::vector<CandidatePair> pairs;
    for (int32_t a = 0; a < nA; ++a) {
        int32_t best = -1, bestSupport = 0;
        // The strict `>` keeps the lowest b among equal supports. All 64 mask bits are scanned.
        for (int32_t b = 0; b < 64; ++b)
            if ((supports.candidates[a] >> b & 1) != 0 && supports.values[a][b] > bestSupport) {
                best = b;
                bestSupport = supports.values[a][b];
            }
        if (best < 0) continue;
        const CandidatePair pair{static_cast<uint8_t>(a), static_cast<uint8_t>(best),
                                 static_cast<uint8_t>(bestSupport)};
        // If an earlier a already took this b, the later pair replaces it in that same slot only
        // on strictly higher support. For example, (0,3,5) followed by (1,3,7) leaves (1,3,7) at
        // slot 0, and a later (2,3,7) is ignored.
        auto earlier = std::find_if(pairs.begin(), pairs.end(), [&](const CandidatePair& p) { return p.b == best; });
        if (earlier == pairs.end())
            pairs.push_back(pair);
        else if (pair.support > earlier->support)
            *earlier = pair;
    }
    // A stable exchange sort by decreasing support, so pairs of equal support keep the order in
    // which a was scanned.
    for (size_t end = pairs.size(); end > 1; --end)
        for (size_t i = 0; i + 1 < end; ++i)
            if (pairs[i].support < pairs[i + 1].support) std::swap(pairs[i], pairs[i + 1]);
    return pairs;
}

TEST(MatcherEquivalence, CandidatePairsEqualTheExchangeSort) {
    // Few distinct supports and few b, so that ties and repeated b abound;
    // up to 50 minutiae on either side and supports up to 49.
    XorShift rng{0xCA2D1u};
    for (int32_t i = 0; i < 3000; ++i) {
        kv::SupportTable supports{};
        const int32_t nA = rng.below(51);
        const int32_t nB = 1 + rng.below(50);
        // One round in three allows supports up to 49. The others stay at 7 or below, so ties are
        // frequent.
        const int32_t largest = 2 + rng.below(i % 3 == 0 ? 48 : 6);
        for (int32_t a = 0; a < nA; ++a)
            for (int32_t b = 0; b < nB; ++b) {
                // Only about one cell in four gets a support, leaving many a with few or no
                // candidates.
                if (rng.below(4) != 0) continue;
                supports.values[a][b] = static_cast<uint8_t>(rng.below(largest + 1));
                // The mask bit is set from the same threshold the matcher uses, so the table stays
                // consistent with itself.
                if (supports.values[a][b] >= kv::kMinimumSupport) supports.candidates[a] |= uint64_t{1} << b;
            }
        const std::vector<CandidatePair> expected = plainCandidatePairs(nA, supports);
        CandidatePair pairs[kv::kMaxMinutiae];
        ASSERT_EQ(kv::findCandidatePairs(nA, supports, pairs), static_cast<int32_t>(expected.size())) << i;
        for (size_t p = 0; p < expected.size(); ++p) {
            ASSERT_EQ(pairs[p].a, expected[p].a) << i << " pair " << p;
            ASSERT_EQ(pairs[p].b, expected[p].b) << i << " pair " << p;
            ASSERT_EQ(pairs[p].support, expected[p].support) << i << " pair " << p;
        }
    }
}

TEST(MatcherEquivalence, AlignmentScoreEqualsThePlainSweep) {
    XorShift rng{0xB10C5u};
    int32_t scored = 0;
    for (int32_t i = 0; i < 20000; ++i) {
        const MinutiaSet a = randomSet(rng);
        const MinutiaSet t = nearCopy(a, rng);
        std::vector<CandidatePair> pairs;
        // The number of pairs is bounded by both set sizes and by a random draw below 30.
        const int32_t pairCount = std::min({a.count, t.count, rng.below(30)});
        for (int32_t p = 0; p < pairCount; ++p)
            pairs.push_back({static_cast<uint8_t>(p), static_cast<uint8_t>((p * 7) % std::max(t.count, 1)),
                             static_cast<uint8_t>(2 + rng.below(10))});
        const int32_t overlap = 1 + rng.below(50);
        const int32_t expected = plainScoreAlignment(a, t, pairs.data(), pairCount, overlap);
        ASSERT_EQ(kv::scoreAlignment(a, t, pairs.data(), pairCount, overlap), expected) << i;
        scored += expected > 0 ? 1 : 0;
    }
    // Without enough positive scores a mismatch could hide behind both scorers returning 0.
    EXPECT_GT(scored, 5000);  // the passes were reached often
}

// A turned and shifted copy of a set, as another impression of the same
// finger gives it: the positions stay within a template's 0..255, some
// minutiae drop out, some are new. Directions stay below 360 when the set's
// do.
MinutiaSet turnedCopy(const MinutiaSet& a, XorShift& rng) {
    MinutiaSet t = emptySet();
    // Output directions wrap at 512 only if some input direction is already 360 or more.
    int32_t directions = 360;
    for (int32_t k = 0; k < a.count; ++k)
        if (a.minutiae[k].direction >= 360) directions = 512;
    // The turn is a whole number of degrees between -30 and 30.
    const double angle = (rng.below(61) - 30) * 3.14159265358979 / 180.0;
    const int32_t shiftX = rng.below(41) - 20;
    const int32_t shiftY = rng.below(41) - 20;
    for (int32_t k = 0; k < a.count; ++k) {
        // One minutia in five is dropped. t.count grows only for the ones kept.
        if (rng.below(5) == 0) continue;
        const auto& m = a.minutiae[k];
        // Positions are turned about (64, 76), the middle of the default 128 by 152 frame, then
        // shifted by up to 20, jittered by 1 and clamped into 0..255.
        const double dx = m.x - 64;
        const double dy = m.y - 76;
        auto& out = t.minutiae[t.count++];
        out.x = std::clamp(static_cast<int32_t>(64 + dx * std::cos(angle) - dy * std::sin(angle)) + shiftX +
                               rng.below(3) - 1, 0, 255);
        out.y = std::clamp(static_cast<int32_t>(76 + dx * std::sin(angle) + dy * std::cos(angle)) + shiftY +
                               rng.below(3) - 1, 0, 255);
        // The 720 keeps the sum positive before the modulo. For example, direction 2 turned by -30
        // with jitter -3 gives -31 + 720 = 689, and 689 % 360 = 329.
        out.direction = (m.direction + static_cast<int32_t>(std::lround(angle * 180 / 3.14159265358979)) +
                         rng.below(7) - 3 + 720) % directions;
        // One time in ten, 3 - type swaps type 1 and type 2.
        out.type = rng.below(10) == 0 ? static_cast<uint8_t>(3 - m.type) : m.type;
    }
    // Adds up to seven unrelated minutiae while there is room.
    for (int32_t k = rng.below(8); k > 0 && t.count < 50; --k)
        t.minutiae[t.count++] = {rng.below(directions), rng.below(256), rng.below(256),
                                 static_cast<uint8_t>(1 + rng.below(2))};
    return t;
}

TEST(MatcherEquivalence, PreparedAlignmentsEqualScoreAlignments) {
    // Frames where the grid is only the two boxes (the default, other whole
    // cells within the grid's reach, a height not of whole cells) and where
    // it is not (too wide or high, a width not of whole cells, tiny; or the
    // two frames differing).
    constexpr int32_t kFrames[][2] = {{128, 152}, {128, 152}, {100, 120}, {144, 180}, {128, 150}, {148, 152},
                                      {128, 184}, {144, 200}, {130, 152}, {4, 4},     {255, 255}};
    XorShift rng{0xA1165u};
    int32_t scored = 0;
    int32_t skippedBelowFloor = 0;
    for (int32_t i = 0; i < 6000; ++i) {
        MinutiaSet a = randomSet(rng);
        for (int32_t k = 0; k < a.count; ++k) a.minutiae[k].x = std::min(a.minutiae[k].x, 255);
        MinutiaSet b = turnedCopy(a, rng);
        // Now and then a minutia of A just outside a template's 0..255,
        // which the second pass cannot locate but may still reach.
        if (a.count > 2 && rng.below(6) == 0) {
            auto& m = a.minutiae[rng.below(a.count)];
            (rng.below(2) == 0 ? m.x : m.y) = rng.below(2) == 0 ? 256 + rng.below(3) : -1 - rng.below(3);
        }
        const auto& frameA = kFrames[rng.below(11)];
        // One time in four, B's frame is drawn separately and may differ from A's.
        const auto& frameB = rng.below(4) == 0 ? kFrames[rng.below(11)] : frameA;
        a.frameWidth = frameA[0];
        a.frameHeight = frameA[1];
        b.frameWidth = frameB[0];
        b.frameHeight = frameB[1];
        // Pairs of distinct minutiae on both sides, by decreasing support.
        std::vector<CandidatePair> pairs;
        // pairCount never exceeds b.count, so (p + offset) % b.count gives distinct b just as p
        // gives distinct a.
        const int32_t pairCount = std::min({a.count, b.count, 1 + rng.below(12)});
        const int32_t offset = rng.below(3) == 0 ? rng.below(std::max(b.count, 1)) : 0;
        for (int32_t p = 0; p < pairCount; ++p)
            pairs.push_back({static_cast<uint8_t>(p), static_cast<uint8_t>((p + offset) % b.count),
                             static_cast<uint8_t>(2 + rng.below(12))});
        // Pairs of equal support keep their index order, as the candidate step's stable sort
        // leaves them.
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const CandidatePair& x, const CandidatePair& y) { return x.support > y.support; });

        std::vector<uint8_t> cells(kv::kGridMaxCells);
        const kv::OverlapGrid grid = kv::buildOverlapGrid(a, b, cells.data());
        // The expected value comes from the unprepared scorer over the overlap grid built from
        // both frames.
        const int32_t expected = kv::scoreAlignments(a, b, pairs.data(), pairCount, grid);
        // Every other pair of sets lies 8 bytes past a 16-byte boundary, where
        // the 32-bit Windows heap puts its blocks.
        alignas(16) unsigned char storage[2 * sizeof(kv::AlignmentSet) + 16];
        // With shift 8, A starts 8 bytes past the 16-byte boundary and B starts
        // sizeof(AlignmentSet) + 16 bytes in. The buffer holds both even then: 8 + 2 * size + 8
        // bytes.
        const std::size_t shift = i % 2 == 0 ? 0 : 8;
        kv::AlignmentSet& alignedA = *new (storage + shift) kv::AlignmentSet;
        kv::AlignmentSet& alignedB = *new (storage + shift + sizeof(kv::AlignmentSet) + 8) kv::AlignmentSet;
        kv::prepareAlignmentSet(a, alignedA);
        kv::prepareAlignmentSet(b, alignedB);
        // A floor of 0 must give the exact score.
        ASSERT_EQ(kv::scorePreparedAlignments(alignedA, alignedB, pairs.data(), pairCount, 0), expected) << i;
        // With a floor: the score itself from the floor up, below it
        // anything below it.
        const int32_t floor = 1 + rng.below(80);
        const int32_t floored = kv::scorePreparedAlignments(alignedA, alignedB, pairs.data(), pairCount, floor);
        if (expected >= floor)
            ASSERT_EQ(floored, expected) << i << " floor " << floor;
        else
            ASSERT_LT(floored, floor) << i << " floor " << floor;
        scored += expected > 0 ? 1 : 0;
        // Counts the rounds in which the floor changed the result. Requiring more than 100 of them
        // shows that the early stop below the floor was actually taken.
        skippedBelowFloor += floored != expected ? 1 : 0;
    }
    // Positive scores in over half the rounds show the turned copies aligned often enough for the
    // comparison to mean something.
    EXPECT_GT(scored, 3000);
    EXPECT_GT(skippedBelowFloor, 100);
}

}  // namespace
