// The enrolment selection with the scoring function as a parameter, so that
// its decisions can be checked against chosen scores.
#pragma once

#include <cstdint>

namespace kv {

using TemplateScoreFunction = int32_t (*)(const uint8_t* templateA, const uint8_t* templateB, uint8_t* scratch);

inline constexpr int32_t kMinEnrolmentSamples = 2;
inline constexpr int32_t kMaxEnrolmentSamples = 10;
inline constexpr int32_t kMinEnrolmentMinutiae = 6;
inline constexpr int32_t kMinEnrolmentQuality = 20;
inline constexpr int32_t kMinEnrolmentScore = 50;

// selectEnrolmentTemplate with `score` in place of matchTemplates.
int32_t selectEnrolmentTemplateWith(const uint8_t* templates, int32_t n, uint8_t* output, uint8_t* scratch,
                                    TemplateScoreFunction score);

}  // namespace kv
