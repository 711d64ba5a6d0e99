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


bool anglesAgree(int32_t x, int32_t y) { return kAngleAgreement.agrees[x - y + kLargestAngle] != 0; }

}  // namespace

bool EnrolledTemplate::prepare(const uint8_t* templateBytes) {
    MinutiaSet set;
    if (decodeTemplate(templateBytes, set) == 0) return false;
    prepareAlignmentSet(set, aligned_);
    const auto list = std::make_unique<RelationList>();
    listRelations(set, *list);
    // The relations row by row (the order within a row does not matter to
    // the count).
    relations_.resize(static_cast<std::size_t>(list->count));
    for (int32_t k = 0; k < list->count; ++k) {
        const int32_t a = list->row[k];
        const int32_t key = probeKey(typeGroup(set.minutiae[a].type), list->distance[k], list->angleR[k]);
        relations_[static_cast<std::size_t>(k)] = packEnrolledRelation(a, key, list->angleR[k], list->angleC[k]);
    }
    std::sort(relations_.begin(), relations_.end());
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
#else
uint32_t agreeingOfFour(const uint32_t* candidates, uint32_t j, uint32_t end, uint32_t quarterPlace,
                        int32_t angleC) {
    // agreesC[c] tells whether c agrees with angleC.
    const uint8_t* agreesC = kAngleAgreement.agrees + kLargestAngle - angleC;
    uint32_t agreeing = 0;
    for (uint32_t k = 0; k < kCandidateStep; ++k) {
        const uint32_t e = candidates[j + k];
        const uint32_t agrees = (e >> quarterPlace) & agreesC[(e >> 4) & 0x1FF] & (j + k < end ? 1u : 0u) & 1u;
        agreeing |= agrees << k;
    }
    return agreeing;
}
#endif

// The supports of every pair: for each row a of the enrolled template, each
// probe relation that agrees with one of the row's relations counts once
// for (a, the relation's row). A probe relation's countedFor holds the last
// row it was counted for.
void countSupports(const EnrolledTemplate& enrolled, const ProbeTemplate& probe, ComparisonScratch& scratch,
                   SupportTable& supports) {
    std::memset(&supports, 0, sizeof supports);
    if (scratch.rowsCounted > std::numeric_limits<uint32_t>::max() - kMaxMinutiae) scratch.reset();
    const uint32_t firstRow = scratch.rowsCounted + 1;
    scratch.rowsCounted += kMaxMinutiae;
    const uint32_t* keyStart = probe.keyStart.data();
    const uint32_t* candidates = probe.candidates.data();
    const uint64_t* keyAngleCBins = probe.keyAngleCBins.data();
    uint32_t* countedFor = scratch.countedFor;

    // First the relations whose key holds a candidate in a βc bin that can
    // agree: about one in seven. Looked at without a branch on the answer,
    // the looks into the probe's bins do not wait for one another.
    const uint32_t* relations = enrolled.relations();
    const int32_t relationCount = enrolled.relationCount();
    uint32_t* passing = scratch.passing;
    int32_t passed = 0;
    for (int32_t i = 0; i < relationCount; ++i) {
        const uint32_t f = relations[i];
        passing[passed] = f;
        passed += (keyAngleCBins[enrolledKey(f)] & kAngleCBins.agreeing[f & 0x1FF]) != 0 ? 1 : 0;
    }

    // Then the candidates of their keys that agree, as hits (the candidate
    // with its low bits replaced by the enrolled row), four at a time and
    // those past the key's end masked out: a key lists a few, so that one
    // look mostly settles it. The hits are counted in batches.
    uint32_t* hits = scratch.hits;
    int32_t hitCount = 0;
    auto countHits = [&] {
        for (int32_t h = 0; h < hitCount; ++h) {
            const uint32_t e = hits[h];
            const uint32_t a = e & 63;
            const uint32_t relation = e >> 19;
            if (countedFor[relation] == firstRow + a) continue;
            countedFor[relation] = firstRow + a;
            const uint32_t b = (e >> 13) & 63;
            if (++supports.values[a][b] == kMinimumSupport) supports.candidates[a] |= uint64_t{1} << b;
        }
        hitCount = 0;
    };
    for (int32_t i = 0; i < passed; ++i) {
        const uint32_t f = passing[i];
        const uint32_t a = enrolledRow(f);
        const uint32_t key = enrolledKey(f);
        const uint32_t quarterPlace = (f >> 9) & 3;
        const int32_t angleC = static_cast<int32_t>(f & 0x1FF);
        const uint32_t end = keyStart[key + 1];
        for (uint32_t j = keyStart[key]; j < end; j += kCandidateStep) {
            if (hitCount > kHitCapacity - static_cast<int32_t>(kCandidateStep)) countHits();
            const uint32_t agreeing = agreeingOfFour(candidates, j, end, quarterPlace, angleC);
            for (uint32_t k = 0; k < kCandidateStep; ++k) {
                hits[hitCount] = (candidates[j + k] & ~uint32_t{63}) | a;
                hitCount += static_cast<int32_t>((agreeing >> k) & 1);
            }
        }
    }
    countHits();
}

}  // namespace

int32_t matchPrepared(const EnrolledTemplate& enrolled, const ProbeTemplate& probe, ComparisonScratch& scratch,
                      int32_t floor) {
    if (!probe.valid) return 0;
    SupportTable supports;
    countSupports(enrolled, probe, scratch, supports);
    CandidatePair pairs[kMaxMinutiae];
    const int32_t pairCount = findCandidatePairs(enrolled.alignmentSet().count, supports, pairs);
    if (pairCount == 0) return 0;
    return scorePreparedAlignments(enrolled.alignmentSet(), probe.aligned, pairs, pairCount, floor);
}

}  // namespace kv
