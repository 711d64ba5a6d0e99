// Templates prepared for one-to-many matching: the work of matchTemplates
// that depends on one template alone, done once. An enrolled template
// (matchTemplates' first) keeps its decoded minutiae, the index of its
// relations and the blocks of its minutiae; a probe (the second) its
// decoded minutiae and the list of its relations. matchPrepared then runs
// only the stages that need both.
#pragma once

#include "algorithm/features/feature_template.h"
#include "algorithm/features/matcher_internal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

class EnrolledTemplate {
public:
    // False for a template that decodeTemplate refuses (the object is then
    // not to be used). Throws std::bad_alloc.
    bool prepare(const uint8_t* templateBytes);

    const MinutiaSet& minutiae() const { return set_; }
    const MinutiaBlocks& blocks() const { return *blocks_; }
    RelationIndexView relations() const {
        return {starts_.data(), angles_.data(), angles_.data() + relationSlots_, rows_.data(), largestAngleR_};
    }

    // Bytes held, the object itself included.
    std::size_t memoryBytes() const;

private:
    MinutiaSet set_{};
    std::unique_ptr<MinutiaBlocks> blocks_;
    // The parts of the relation index that the support count reads.
    std::vector<uint16_t> starts_;
    std::vector<int16_t> angles_;  // relationSlots_ negated βr, then as many negated βc
    std::vector<uint8_t> rows_;
    int32_t relationSlots_ = 0;
    int32_t largestAngleR_ = 0;
};

struct ProbeTemplate {
    bool valid = false;  // whether decodeTemplate accepted it
    MinutiaSet set{};
    RelationList relations{};
};

// Decodes and lists the relations of a probe.
void prepareProbe(const uint8_t* templateBytes, ProbeTemplate& probe);

// matchTemplates(enrolled, probe) from the prepared forms, bit for bit.
int32_t matchPrepared(const EnrolledTemplate& enrolled, const ProbeTemplate& probe);

}  // namespace kv
