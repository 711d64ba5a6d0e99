// Templates prepared for one-to-many matching: the work of matchTemplates
// that depends on one template alone, done once. The probe (matchTemplates'
// second template) is decoded once per search and its relations indexed by
// what they may agree with; an enrolled template (the first) is decoded
// once when it is enrolled and keeps its relations row by row, each with
// the key of the probe's index it looks up. A comparison then walks the
// enrolled template's relations in order, while the probe's index stays in
// the processor's caches for the whole search.
#pragma once

#include "algorithm/features/feature_template.h"
#include "algorithm/features/matcher_internal.h"
#include "algorithm/features/prepared_alignments.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

// A relation of the probe agrees with one of an enrolled template when their
// distances differ by at most kDistanceTolerance and both angle pairs agree
// (folded difference at most kAngleTolerance), and the minutiae they belong
// to have the same type. The probe's index lists, for each key (type group,
// distance of the enrolled relation, its βr in quarters of 4 degrees), the
// probe's relations that may agree with an enrolled relation of that key:
// those of the group within the distance tolerance whose βr agrees with at
// least one of the quarter's four angles.
inline constexpr int32_t kQuarterShift = 2;
inline constexpr int32_t kQuarters = (kLargestAngle + 1) >> kQuarterShift;  // 128
inline constexpr int32_t kProbeDistances = kRelationRadius + 1;              // 0..65
inline constexpr int32_t kProbeKeys = kTypeGroups * kProbeDistances * kQuarters;

inline int32_t probeKey(int32_t group, int32_t distance, int32_t angleR) {
    return (group * kProbeDistances + distance) * kQuarters + (angleR >> kQuarterShift);
}

// An enrolled relation: its row, its key, the place of its βr in the
// quarter and its βc.
inline uint32_t packEnrolledRelation(int32_t row, int32_t key, int32_t angleR, int32_t angleC) {
    return static_cast<uint32_t>(row) << 26 | static_cast<uint32_t>(key) << 11 |
           static_cast<uint32_t>(angleR & 3) << 9 | static_cast<uint32_t>(angleC);
}
inline uint32_t enrolledRow(uint32_t relation) { return relation >> 26; }
inline uint32_t enrolledKey(uint32_t relation) { return (relation >> 11) & 0x7FFF; }
static_assert(kProbeKeys <= 0x8000 && kMaxMinutiae <= 64);

// A probe's relation in the list of a key: which of the quarter's four βr
// it agrees with (bits 0..3), its βc, its row and its number.
inline uint32_t packProbeCandidate(uint32_t agreesR, int32_t angleC, int32_t row, int32_t relation) {
    return agreesR | static_cast<uint32_t>(angleC) << 4 | static_cast<uint32_t>(row) << 13 |
           static_cast<uint32_t>(relation) << 19;
}
static_assert(kMaxMinutiae <= 64 && kRelationTableEntries <= (1 << 13));


class EnrolledTemplate {
public:
    // False for a template that decodeTemplate refuses (the object is then
    // not to be used). Throws std::bad_alloc.
    bool prepare(const uint8_t* templateBytes);

    // The decoded minutiae, as the alignments read them.
    const AlignmentSet& alignmentSet() const { return aligned_; }
    // The relations (packEnrolledRelation) row by row.
    const uint32_t* relations() const { return relations_.data(); }
    int32_t relationCount() const { return static_cast<int32_t>(relations_.size()); }

    // Bytes held, the object itself included.
    std::size_t memoryBytes() const;

private:
    AlignmentSet aligned_{};
    std::vector<uint32_t> relations_;
};

struct ProbeTemplate {
    // False when decodeTemplate refuses the probe: it then scores 0.
    // Throws std::bad_alloc.
    bool prepare(const uint8_t* templateBytes);

    bool valid = false;
    MinutiaSet set{};
    AlignmentSet aligned{};
    int32_t relationCount = 0;
    std::vector<uint32_t> keyStart;    // kProbeKeys + 1 entries
    std::vector<uint32_t> candidates;  // packProbeCandidate
    // For each key, the βc bins (kAngleCBinShift) of its candidates.
    std::vector<uint64_t> keyAngleCBins;
};

inline constexpr int32_t kHitCapacity = 1024;

// Working memory of one thread's comparisons.
struct ComparisonScratch {
    // Per probe relation, the last enrolled row that it was counted for:
    // every row of every comparison has a number of its own.
    uint32_t countedFor[kRelationTableEntries];
    uint32_t rowsCounted;
    // The enrolled relations of a comparison that may have a candidate,
    // and candidates that agree.
    uint32_t passing[kRelationTableEntries];
    uint32_t hits[kHitCapacity];
    // Makes it ready for a new search.
    void reset();
};

// matchTemplates(enrolled, probe) from the prepared forms, bit for bit,
// when that score is at least `floor`; otherwise a score below `floor`
// (with a floor of 0 or 1, always the score itself).
int32_t matchPrepared(const EnrolledTemplate& enrolled, const ProbeTemplate& probe, ComparisonScratch& scratch,
                      int32_t floor);

}  // namespace kv
