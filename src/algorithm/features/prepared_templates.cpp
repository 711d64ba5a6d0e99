#include "algorithm/features/prepared_templates.h"

#include <algorithm>
#include <new>

namespace kv {

bool EnrolledTemplate::prepare(const uint8_t* templateBytes) {
    if (decodeTemplate(templateBytes, set_) == 0) return false;
    // The index is built at full size, then only what the count reads of it
    // is kept.
    const auto list = std::make_unique<RelationList>();
    const auto index = std::make_unique<RelationIndex>();
    listRelations(set_, *list);
    indexRelations(set_, *list, *index);
    starts_.assign(index->start, index->start + index->keysInUse());
    relationSlots_ = index->relations + kLookStep;
    angles_.resize(2 * static_cast<std::size_t>(relationSlots_));
    std::copy_n(index->negatedAngleR, relationSlots_, angles_.begin());
    std::copy_n(index->negatedAngleC, relationSlots_, angles_.begin() + relationSlots_);
    rows_.assign(index->row, index->row + relationSlots_);
    largestAngleR_ = index->largestAngleR;
    blocks_ = std::make_unique<MinutiaBlocks>();
    locateMinutiae(set_, *blocks_);
    return true;
}

std::size_t EnrolledTemplate::memoryBytes() const {
    return sizeof *this + (blocks_ ? sizeof *blocks_ : 0) + starts_.capacity() * sizeof starts_[0] +
           angles_.capacity() * sizeof angles_[0] + rows_.capacity() * sizeof rows_[0];
}

void prepareProbe(const uint8_t* templateBytes, ProbeTemplate& probe) {
    probe.valid = decodeTemplate(templateBytes, probe.set) != 0;
    if (probe.valid) listRelations(probe.set, probe.relations);
}

int32_t matchPrepared(const EnrolledTemplate& enrolled, const ProbeTemplate& probe) {
    if (!probe.valid) return 0;
    const MinutiaSet& setA = enrolled.minutiae();
    const MinutiaSet& setB = probe.set;
    SupportTable supports;
    countAllSupports(enrolled.relations(), setB, probe.relations, supports);
    CandidatePair pairs[kMaxMinutiae];
    const int32_t pairCount = findCandidatePairs(setA, supports, pairs);
    if (pairCount == 0) return 0;
    uint8_t cells[kGridMaxCells];
    const OverlapGrid grid = buildOverlapGrid(setA, setB, cells);
    return scoreAlignments(setA, enrolled.blocks(), setB, pairs, pairCount, grid);
}

}  // namespace kv
