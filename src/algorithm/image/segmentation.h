// Block segmentation (which blocks hold a finger, and how much of the image
// that is) and the finger presence test of the capture loop.
#pragma once

#include "algorithm/image/extraction_context.h"

namespace kv {

// 1 on success (blockMap holds the mask, foregroundPercent is written),
// 0 on failure (foregroundPercent untouched).
int32_t segmentBlocks(ExtractionContext& context);
// The same with the block statistics taken pixel by pixel: the form the
// faster one (SSE2 where the compiler targets it) is tested against.
int32_t segmentBlocksPlain(ExtractionContext& context);

// 0 when a finger is present on the captured 256 x 304 image, -1 when none
// is (or the work buffer cannot be had).
int32_t isFingerPresent(const uint8_t* capturedImage);

}  // namespace kv
