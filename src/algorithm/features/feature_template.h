// The 256-byte feature template (also the enrolment template): header,
// coverage mask and up to 50 packed minutiae, as 128 big-endian 16-bit words.
#pragma once

#include "algorithm/features/minutiae.h"
#include "algorithm/image/extraction_context.h"

#include <cstdint>

namespace kv {

inline constexpr int32_t kTemplateBytes = 256;
inline constexpr int32_t kMaxMinutiae = 50;
inline constexpr int32_t kDefaultFrameWidth = 128;   // template units
inline constexpr int32_t kDefaultFrameHeight = 152;  // template units

enum MinutiaType : uint8_t { kRidgeEnding = 1, kBifurcation = 2 };

// The decoded form that matching and enrolment read.
struct MinutiaSet {
    int32_t count;
    int32_t capacity;  // always 50
    int32_t quality;
    int32_t frameWidth;
    int32_t frameHeight;
    struct Minutia {
        int32_t direction;  // degrees
        int32_t x;          // template units
        int32_t y;
        uint8_t type;       // kRidgeEnding or kBifurcation
    } minutiae[kMaxMinutiae];
};

// Runs minutiae detection on the context (thinned image, blockMap) and packs
// the template. Result: (quality << 8) + count.
int32_t writeFeatureTemplate(const ExtractionContext& context, uint8_t* templateOut);

// Packs a detection result (count 0..50, positions in analysis pixels, as
// detection gives them: not negative) into the 256 bytes
// of a template, all of them written. Result: (quality << 8) + count.
int32_t packFeatureTemplate(const DetectionResult& detection, uint8_t* templateOut);

// 1 valid, 0 invalid (the set is then not to be used).
int32_t decodeTemplate(const uint8_t* templateBytes, MinutiaSet& set);

}  // namespace kv
