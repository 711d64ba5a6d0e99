/*
 * Turns a captured image into a feature template. extractFeatures allocates the work buffer,
 * resamples the capture into it and builds a context whose two block maps live on its own stack.
 * runExtractionPipeline then rewrites the analysis image and block maps in place, stage by stage
 * in a fixed order, reporting each named step to an optional observer. Each stage reads what the
 * one before left, so reordering the calls changes the result.
 */
#include "algorithm/image/extraction_pipeline.h"

#include "algorithm/features/feature_template.h"
#include "algorithm/image/analysis_grid.h"
#include "algorithm/image/binarisation.h"
#include "algorithm/image/contrast_normalisation.h"
#include "algorithm/image/line_filter.h"
#include "algorithm/image/orientation.h"
#include "algorithm/image/oriented_filter.h"
#include "algorithm/image/ridge_period.h"
#include "algorithm/image/segmentation.h"
#include "algorithm/image/thinning.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace kv {

namespace {

void observe(PipelineObserver* observer, const char* stepName, const ExtractionContext& context) {
    if (observer) observer->afterStep(stepName, context);
}

// Ridges become bright, so that every later stage looks for maxima.
void invertImage(uint8_t* image, int32_t pixelCount) {
    for (int32_t i = 0; i < pixelCount; ++i) image[i] = static_cast<uint8_t>(255 - image[i]);
}

// Every pixel of a background block becomes 0: the blocks of a block row
// are spread once into a mask of the row's pixels (up to 256 columns at a
// time), which every pixel row of the block row is then ANDed with.
void maskBackground(uint8_t* image, int32_t width, int32_t height, const uint8_t* blockMap) {
    constexpr int32_t kColumns = 256;
    const int32_t gw = width >> 2;
    // Each entry is 0 or all ones, so read as bytes it gives the block's mask four times, once for
    // each of its pixel columns.
    std::array<uint32_t, kColumns / 4> keepBlocks;  // four bytes a block
    for (int32_t y0 = 0; y0 < height; y0 += 4) {
        const uint8_t* blockRow = blockMap + (y0 >> 2) * gw;
        for (int32_t x0 = 0; x0 < width; x0 += kColumns) {
            const int32_t columns = std::min(kColumns, width - x0);
            // Rounding up covers a last block cut short at the right edge of a 256-column stretch.
            for (int32_t b = 0; b < (columns + 3) / 4; ++b) keepBlocks[b] = blockRow[(x0 >> 2) + b] == 0 ? 0 : ~0u;
            const auto* keep = reinterpret_cast<const uint8_t*>(keepBlocks.data());
            // The y < height test stops at the last pixel row when the height is no multiple of 4.
            for (int32_t y = y0; y < y0 + 4 && y < height; ++y) {
                uint8_t* row = image + static_cast<size_t>(y) * width + x0;
                for (int32_t x = 0; x < columns; ++x) row[x] &= keep[x];
            }
        }
    }
}

}  // namespace

int32_t runExtractionPipeline(ExtractionContext& context, uint8_t* templateOut, int32_t templateLength,
                              int32_t minimumForegroundPercent, int32_t minimumQuality,
                              PipelineObserver* observer) {
    // Clearing first means each early return leaves the all-zero template the header promises.
    std::memset(templateOut, 0, static_cast<size_t>(templateLength));
    uint8_t* const image = context.image;
    const int32_t width = context.width;
    const int32_t height = context.height;
    const int32_t gw = width / 4;
    const int32_t gh = height / 4;

    // The segmentation step is reported on both paths, so an observer sees it even when the finger
    // is rejected.
    if (!segmentBlocks(context) || context.foregroundPercent < minimumForegroundPercent) {
        observe(observer, "segmentation", context);
        return kPipelineTooLittleFinger;
    }
    observe(observer, "segmentation", context);

    invertImage(image, width * height);
    observe(observer, "inverted", context);

    normaliseContrast(image, width, height);
    observe(observer, "normalised", context);

    estimateOrientation(image, width, height, context.blockMap, 6, 120);
    observe(observer, "orientation", context);

    smoothOrientation(context.blockMap, gw, gh, 15);
    observe(observer, "smoothed-orientation", context);

    filterOriented(image, context.blockMap, width, height);
    observe(observer, "oriented-filter", context);

    estimateOrientation(image, width, height, context.blockMap, 13, 120);
    observe(observer, "refined-orientation", context);

    // The line filter gets its own copy converted with 60, so it takes directions 0..59, with 127
    // or any other value meaning no filtering. blockMap is converted separately with 8 for the
    // later stages.
    std::memcpy(context.spareBlockMap, context.blockMap, static_cast<size_t>(gw * gh));
    convertDirections(context.spareBlockMap, gw, gh, 60);
    filterAlongLines(image, context.spareBlockMap, width, height);
    observe(observer, "line-filter", context);

    convertDirections(context.blockMap, gw, gh, 8);
    measureRidgePeriod(image, width, height, context.blockMap, context.spareBlockMap);
    observe(observer, "ridge-period", context);

    binariseRidges(image, context.blockMap, context.spareBlockMap, width, height);
    observe(observer, "binarised", context);

    cleanRidges(image, width, height);
    observe(observer, "cleaned", context);

    // A zero byte of blockMap, as the preceding stages left it, marks a background block whose
    // pixels become 0.
    maskBackground(image, width, height, context.blockMap);
    observe(observer, "masked", context);

    thinRidges(image, width, height);
    observe(observer, "thinned", context);

    removeSpurs(image, width, height);
    observe(observer, "spurs-removed", context);

    // The result packs two values: the low byte is the feature count and the bits above it are the
    // quality. For example, 0x1E0C gives count 12 and quality 30.
    const int32_t written = writeFeatureTemplate(context, templateOut);
    const int32_t count = written & 0xFF;
    const int32_t quality = written >> 8;
    if (count == 0 || quality < minimumQuality) {
        // writeFeatureTemplate has already filled the template, so a rejected one is cleared
        // again.
        std::memset(templateOut, 0, static_cast<size_t>(templateLength));
        return kPipelinePoorFeatures;
    }
    return kPipelineOk;
}

int32_t extractFeatures(const uint8_t* capturedImage, uint8_t* templateOut, PipelineObserver* observer) {
    // With nothrow, a failed allocation yields null rather than throwing, which the next test
    // checks.
    std::unique_ptr<uint8_t[]> workBuffer(new (std::nothrow) uint8_t[kWorkBufferBytes]);
    if (!workBuffer) {
        // Without its work buffer the extraction cannot run: the caller gets
        // the answer for features it could not use, and a zero template.
        std::memset(templateOut, 0, kTemplateBytes);
        return kExtractionPoorFeatures;
    }
    // The work buffer must be prepared from the capture before it is resampled into the analysis
    // grid.
    prepareWorkBuffer(workBuffer.get(), capturedImage);
    resampleToAnalysisGrid(workBuffer.get());

    std::array<uint8_t, kBlockCount> blockMap;
    std::array<uint8_t, kBlockCount> spareBlockMap;
    ExtractionContext context = makeExtractionContext(workBuffer.get(), blockMap.data(), spareBlockMap.data());
    observe(observer, "analysis-image", context);

    // Maps pipeline codes 0, 4 and 5 onto 0, 1 and 2. Any code other than 0 and 4 lands on the
    // poor-features answer.
    switch (runExtractionPipeline(context, templateOut, kTemplateBytes, kMinimumForegroundPercent,
                                  kMinimumTemplateQuality, observer)) {
        case kPipelineOk:
            return kExtractionOk;
        case kPipelineTooLittleFinger:
            return kExtractionTooLittleFinger;
        default:
            return kExtractionPoorFeatures;
    }
}

}  // namespace kv
