// Enrolment template selection: the first template of highest quality,
// accepted only when rich enough and matched by every other sample.
#pragma once

#include <cstdint>

namespace kv {

// templates: n templates of 256 bytes one after another, 2 <= n <= 10.
// 1 accepted, 0 refused. scratch: kMatchScratchBytes.
int32_t selectEnrolmentTemplate(const uint8_t* templates, int32_t n, uint8_t* output, uint8_t* scratch);

}  // namespace kv
