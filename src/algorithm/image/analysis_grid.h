// Resampling of the captured 256 x 304 image to the 144 x 180 analysis image
// (scale 64/107), and the set-up of an extraction context over it.
#pragma once

#include "algorithm/image/extraction_context.h"

namespace kv {

// workBuffer holds the captured image at its start; its first 25920 bytes
// are overwritten with the analysis image, in place.
void resampleToAnalysisGrid(uint8_t* workBuffer);
// The same pixel by pixel from the formula: the form the two-pass one is
// tested against.
void resampleToAnalysisGridPlain(uint8_t* workBuffer);

// Fills a work buffer (kWorkBufferBytes): the first kWorkBufferClearedBytes
// cleared, then the captured image copied to its start.
void prepareWorkBuffer(uint8_t* workBuffer, const uint8_t* capturedImage);

// A context over the analysis image at the start of workBuffer, with the two
// given block maps (kBlockCount bytes each), which are cleared.
ExtractionContext makeExtractionContext(uint8_t* workBuffer, uint8_t* blockMap, uint8_t* spareBlockMap);

}  // namespace kv
