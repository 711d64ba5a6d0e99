// Template matching: a similarity score 0..100 from neighbourhood relations,
// candidate anchor pairs and up to 15 trial alignments; and the one-to-one
// decision at a security level.
#pragma once

#include <cstdint>

namespace kv {

// Scratch memory the caller supplies for one match (the relations of both
// templates and the overlap grid fit in it).
inline constexpr int32_t kMatchScratchBytes = 153600;

int32_t matchTemplates(const uint8_t* templateA, const uint8_t* templateB, uint8_t* scratch);

// matchTemplates' score when it is at least `floor`, otherwise a score below
// `floor`: alignments that cannot reach the floor or beat the best so far
// are left out (with a floor of 0 or 1, always the score itself).
// It needs no scratch memory.
int32_t matchTemplatesReaching(const uint8_t* templateA, const uint8_t* templateB, int32_t floor);

// Score threshold of a security level (1..5; any other level as 3).
int32_t securityThreshold(int32_t level);

// 1 when the score is at least 1 and at least the level's threshold.
int32_t verifyMatch(const uint8_t* templateA, const uint8_t* templateB, int32_t level);

}  // namespace kv
