#include "algorithm/image/analysis_grid.h"

#include <array>
#include <cstring>

namespace kv {

namespace {

// Source position of analysis index i at the scale 107/64: whole pixel and
// fraction in sixty-fourths. Rows use entries 1..180, columns entries 4..147.
constexpr int32_t kSampleEntries = 182;

struct SampleTables {
    std::array<int32_t, kSampleEntries> index{};
    std::array<int32_t, kSampleEntries> fraction{};
};

constexpr SampleTables makeSampleTables() {
    SampleTables tables;
    for (int32_t i = 0; i < kSampleEntries; ++i) {
        tables.index[i] = (107 * i) >> 6;
        tables.fraction[i] = (107 * i) & 63;
    }
    return tables;
}

constexpr SampleTables kSampleTables = makeSampleTables();

constexpr int32_t kFirstRowEntry = 1;
constexpr int32_t kFirstColumnEntry = 4;

}  // namespace

void resampleToAnalysisGrid(uint8_t* workBuffer) {
    // Every output byte lies before any source byte still to be read (output
    // row r ends at 144 r + 143, its source rows start at 256 (r + 1)), so the
    // analysis image is written over the captured one as we go.
    uint8_t* out = workBuffer;
    for (int32_t r = 0; r < kAnalysisHeight; ++r) {
        const int32_t sourceRow = kSampleTables.index[r + kFirstRowEntry];
        const int32_t fy = kSampleTables.fraction[r + kFirstRowEntry];
        const uint8_t* row0 = workBuffer + sourceRow * kCapturedWidth;
        const uint8_t* row1 = row0 + kCapturedWidth;
        for (int32_t c = 0; c < kAnalysisWidth; ++c) {
            const int32_t sourceColumn = kSampleTables.index[c + kFirstColumnEntry];
            const int32_t fx = kSampleTables.fraction[c + kFirstColumnEntry];
            const int32_t p00 = row0[sourceColumn];
            const int32_t p01 = row0[sourceColumn + 1];
            const int32_t p10 = row1[sourceColumn];
            const int32_t p11 = row1[sourceColumn + 1];
            const int32_t value =
                ((p10 * fy + p00 * (64 - fy)) * (64 - fx) + (p01 * (64 - fy) + p11 * fy) * fx) >> 12;
            *out++ = static_cast<uint8_t>(value);
        }
    }
}

void prepareWorkBuffer(uint8_t* workBuffer, const uint8_t* capturedImage) {
    std::memset(workBuffer, 0, kWorkBufferClearedBytes);
    std::memcpy(workBuffer, capturedImage, kCapturedImageBytes);
}

ExtractionContext makeExtractionContext(uint8_t* workBuffer, uint8_t* blockMap, uint8_t* spareBlockMap) {
    std::memset(blockMap, 0, kBlockCount);
    std::memset(spareBlockMap, 0, kBlockCount);
    ExtractionContext context{};
    context.image = workBuffer;
    context.width = kAnalysisWidth;
    context.height = kAnalysisHeight;
    context.resolution = kAnalysisResolution;
    context.blockMap = blockMap;
    context.spareBlockMap = spareBlockMap;
    context.foregroundPercent = 0;
    return context;
}

}  // namespace kv
