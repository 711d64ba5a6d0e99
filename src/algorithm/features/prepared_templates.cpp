#include "algorithm/features/prepared_templates.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

namespace {

// The candidates of a key are looked at this many at a time.
constexpr uint32_t kCandidateStep = 4;

int32_t setCount(const MinutiaSet& set) { return std::clamp<int32_t>(set.count, 0, kMaxMinutiae); }

bool anglesAgree(int32_t x, int32_t y) { return kAngleAgreement.agrees[x - y + kLargestAngle] != 0; }

}  // namespace

bool EnrolledTemplate::prepare(const uint8_t* templateBytes) {
    if (decodeTemplate(templateBytes, set_) == 0) return false;
    prepareAlignmentSet(set_, aligned_);
    const auto list = std::make_unique<RelationList>();
    listRelations(set_, *list);
    // The relations row by row (a counting sort by row; the order within a
    // row does not matter to the count).
    const int32_t n = setCount(set_);
    rowStarts_.fill(0);
    for (int32_t k = 0; k < list->count; ++k) ++rowStarts_[list->row[k] + 1u];
    for (int32_t a = 0; a < n; ++a) rowStarts_[a + 1u] = static_cast<uint16_t>(rowStarts_[a + 1u] + rowStarts_[a]);
    std::fill(rowStarts_.begin() + n + 1, rowStarts_.end(), rowStarts_[static_cast<std::size_t>(n)]);
    relations_.assign(static_cast<std::size_t>(list->count), 0);
    std::array<uint16_t, kMaxMinutiae + 1> next = rowStarts_;
    for (int32_t k = 0; k < list->count; ++k) {
        const int32_t a = list->row[k];
        const int32_t key = probeKey(typeGroup(set_.minutiae[a].type), list->distance[k], list->angleR[k]);
        relations_[next[static_cast<std::size_t>(a)]++] = packEnrolledRelation(key, list->angleR[k], list->angleC[k]);
    }
    return true;
}

std::size_t EnrolledTemplate::memoryBytes() const {
    return sizeof *this + relations_.capacity() * sizeof relations_[0];
}

bool ProbeTemplate::prepare(const uint8_t* templateBytes) {
    valid = decodeTemplate(templateBytes, set) != 0;
    relationCount = 0;
    keyStart.assign(kProbeKeys + 1, 0);
    keyAngleCBins.assign(kProbeKeys, 0);
    candidates.clear();
    if (!valid) return false;
    prepareAlignmentSet(set, aligned);
    const auto list = std::make_unique<RelationList>();
    listRelations(set, *list);
    relationCount = list->count;

    // Calls visit(key, candidate) for every key whose list holds relation k.
    auto forEachKey = [&](int32_t k, auto visit) {
        const int32_t b = list->row[k];
        const int32_t group = typeGroup(set.minutiae[b].type);
        const int32_t distance = list->distance[k];
        const int32_t angleR = list->angleR[k];
        // The quarters holding an angle that agrees with βr: within the
        // tolerance, or (folded) at least 360 - tolerance away on either
        // side; the three ranges never share a quarter.
        const int32_t ranges[3][2] = {
            {std::max(angleR - kAngleTolerance, 0), std::min(angleR + kAngleTolerance, kLargestAngle)},
            {0, angleR - (360 - kAngleTolerance)},
            {angleR + (360 - kAngleTolerance), kLargestAngle}};
        for (const auto& range : ranges) {
            if (range[0] > range[1]) continue;
            for (int32_t quarter = range[0] >> kQuarterShift; quarter <= range[1] >> kQuarterShift; ++quarter) {
                uint32_t agrees = 0;
                for (int32_t j = 0; j < 4; ++j)
                    agrees |= static_cast<uint32_t>(anglesAgree((quarter << kQuarterShift) + j, angleR)) << j;
                const uint32_t candidate = packProbeCandidate(agrees, list->angleC[k], b, k);
                for (int32_t d = std::max(distance - kDistanceTolerance, 1);
                     d <= std::min(distance + kDistanceTolerance, kRelationRadius); ++d)
                    visit(probeKey(group, d, quarter << kQuarterShift), candidate);
            }
        }
    };
    for (int32_t k = 0; k < list->count; ++k) forEachKey(k, [&](int32_t key, uint32_t) { ++keyStart[key + 1u]; });
    for (int32_t key = 0; key < kProbeKeys; ++key) keyStart[key + 1u] += keyStart[static_cast<std::size_t>(key)];
    // kCandidateStep entries to spare past the end, which agree with nothing.
    candidates.assign(keyStart[kProbeKeys] + kCandidateStep, 0);
    std::vector<uint32_t> next(keyStart.begin(), keyStart.end() - 1);
    for (int32_t k = 0; k < list->count; ++k)
        forEachKey(k, [&](int32_t key, uint32_t candidate) {
            candidates[next[static_cast<std::size_t>(key)]++] = candidate;
            keyAngleCBins[static_cast<std::size_t>(key)] |= uint64_t{1} << (list->angleC[k] >> kAngleCBinShift);
        });
    return true;
}

void ComparisonScratch::reset() {
    std::fill_n(countedFor, kRelationTableEntries, 0u);
    rowsCounted = 0;
}

namespace {

#if defined(__SSE2__)
// Which of candidates j .. j + 3 lie before `end` and agree with an enrolled
// relation of the key whose βr has the place `quarterPlace` in its quarter
// and whose βc is angleC: bit k for candidate j + k.
uint32_t agreeingOfFour(const uint32_t* candidates, uint32_t j, uint32_t end, uint32_t quarterPlace,
                        int32_t angleC) {
    const __m128i one = _mm_set1_epi32(1);
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(candidates + j));
    const __m128i place = _mm_cvtsi32_si128(static_cast<int>(quarterPlace));
    const __m128i agreesR = _mm_cmpeq_epi32(_mm_and_si128(_mm_srl_epi32(e, place), one), one);
    // βc agrees when the difference is within the tolerance, or at least
    // 360 - tolerance either way.
    const __m128i ownC = _mm_set1_epi32(angleC);
    const __m128i difference = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(e, 4), _mm_set1_epi32(0x1FF)), ownC);
    const __m128i sign = _mm_srai_epi32(difference, 31);
    const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(difference, sign), sign);
    const __m128i agreesC = _mm_or_si128(_mm_cmplt_epi32(magnitude, _mm_set1_epi32(kAngleTolerance + 1)),
                                         _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(360 - kAngleTolerance - 1)));
    const __m128i indexes = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(j)), _mm_set_epi32(3, 2, 1, 0));
    const __m128i listed = _mm_cmplt_epi32(indexes, _mm_set1_epi32(static_cast<int>(end)));
    const __m128i agreeing = _mm_and_si128(_mm_and_si128(agreesR, agreesC), listed);
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(agreeing)));
}
#endif

// The supports of every pair: for each row a of the enrolled template, each
// probe relation that agrees with one of the row's relations counts once
// for (a, the relation's row). A probe relation's countedFor holds the last
// row it was counted for; every row of every comparison has a number of its
// own.
void countSupports(const EnrolledTemplate& enrolled, const ProbeTemplate& probe, ComparisonScratch& scratch,
                   SupportTable& supports) {
    std::memset(&supports, 0, sizeof supports);
    const int32_t nA = setCount(enrolled.minutiae());
    if (scratch.rowsCounted > std::numeric_limits<uint32_t>::max() - kMaxMinutiae) scratch.reset();
    const uint32_t* relations = enrolled.relations();
    const uint32_t* keyStart = probe.keyStart.data();
    const uint32_t* candidates = probe.candidates.data();
    const uint64_t* keyAngleCBins = probe.keyAngleCBins.data();
    uint32_t* countedFor = scratch.countedFor;
    for (int32_t a = 0; a < nA; ++a) {
        const uint32_t row = ++scratch.rowsCounted;
        uint8_t* values = supports.values[a];
        uint64_t reached = 0;  // the b whose support reached kMinimumSupport
        // Counts a candidate that agrees.
        auto count = [&](uint32_t e) {
            const uint32_t relation = e >> 19;
            if (countedFor[relation] == row) return;
            countedFor[relation] = row;
            const uint32_t b = (e >> 13) & 63;
            if (++values[b] == kMinimumSupport) reached |= uint64_t{1} << b;
        };
        for (int32_t i = enrolled.rowStart(a); i < enrolled.rowStart(a + 1); ++i) {
            const uint32_t f = relations[i];
            const uint32_t key = f >> 11;
            const uint32_t quarterPlace = (f >> 9) & 3;
            const int32_t angleC = static_cast<int32_t>(f & 0x1FF);
            // Most keys hold no candidate whose βc can agree: one look at
            // the bins settles them.
            if ((keyAngleCBins[key] & kAngleCBins.agreeing[angleC]) == 0) continue;
            const uint32_t end = keyStart[key + 1];
#if defined(__SSE2__)
            // Four candidates at a time, those past the end masked out: most
            // disagree in βc, and a key lists a few, so that one look mostly
            // settles the key without a branch on its length.
            for (uint32_t j = keyStart[key]; j < end; j += kCandidateStep) {
                for (uint32_t agreeing = agreeingOfFour(candidates, j, end, quarterPlace, angleC); agreeing != 0;
                     agreeing &= agreeing - 1)
                    count(candidates[j + static_cast<uint32_t>(std::countr_zero(agreeing))]);
            }
#else
            // agreesC[c] tells whether c agrees with this relation's βc.
            const uint8_t* agreesC = kAngleAgreement.agrees + kLargestAngle - angleC;
            for (uint32_t j = keyStart[key]; j < end; ++j) {
                const uint32_t e = candidates[j];
                // Most candidates disagree in βc: that way is the short one.
                if (((e >> quarterPlace) & agreesC[(e >> 4) & 0x1FF] & 1) != 0) count(e);
            }
#endif
        }
        supports.candidates[a] = reached;
    }
}

}  // namespace

int32_t matchPrepared(const EnrolledTemplate& enrolled, const ProbeTemplate& probe, ComparisonScratch& scratch,
                      int32_t floor) {
    if (!probe.valid) return 0;
    const MinutiaSet& setA = enrolled.minutiae();
    const MinutiaSet& setB = probe.set;
    SupportTable supports;
    countSupports(enrolled, probe, scratch, supports);
    CandidatePair pairs[kMaxMinutiae];
    const int32_t pairCount = findCandidatePairs(setA, supports, pairs);
    if (pairCount == 0) return 0;
    return scorePreparedAlignments(setA, enrolled.alignmentSet(), setB, probe.aligned, pairs, pairCount, floor);
}

}  // namespace kv
