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

// Score threshold of a security level (1..5; any other level as 3).
int32_t securityThreshold(int32_t level);

// 1 when the score is at least 1 and at least the level's threshold.
int32_t verifyMatch(const uint8_t* templateA, const uint8_t* templateB, uint8_t* scratch, int32_t level);

}  // namespace kv
