// The extraction pipeline: from a captured 256 x 304 image to the 256-byte
// feature template, through the analysis stages in their fixed order.
#pragma once

#include "algorithm/image/extraction_context.h"

#include <cstdint>

namespace kv {

inline constexpr int32_t kMinimumForegroundPercent = 40;
inline constexpr int32_t kMinimumTemplateQuality = 20;

// Pipeline results.
inline constexpr int32_t kPipelineOk = 0;
inline constexpr int32_t kPipelineTooLittleFinger = 4;
inline constexpr int32_t kPipelinePoorFeatures = 5;

// Results of extractFeatures.
inline constexpr int32_t kExtractionOk = 0;
inline constexpr int32_t kExtractionTooLittleFinger = 1;
inline constexpr int32_t kExtractionPoorFeatures = 2;

// Lets a tool look at the intermediate results: called after each step with
// the step's stable name and the context as it stands. It must not change
// the context.
class PipelineObserver {
public:
    virtual ~PipelineObserver() = default;
    virtual void afterStep(const char* stepName, const ExtractionContext& context) = 0;
};

// Runs the steps on a context set up over the analysis image. Returns 0, 4
// or 5; the template is all zero unless the result is 0.
int32_t runExtractionPipeline(ExtractionContext& context, uint8_t* templateOut, int32_t templateLength,
                              int32_t minimumForegroundPercent, int32_t minimumQuality,
                              PipelineObserver* observer = nullptr);

// The whole extraction on a captured image: 0 template written, 1 too little
// finger, 2 too few or too poor features (also when the work buffer cannot be
// allocated); the template is all zero on 1 and 2. The image is not modified.
int32_t extractFeatures(const uint8_t* capturedImage, uint8_t* templateOut,
                        PipelineObserver* observer = nullptr);

}  // namespace kv
