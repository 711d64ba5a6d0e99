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

// Source columns that the columns of the analysis image read: from the
// first entry's index to one past the last entry's.
constexpr int32_t kFirstSourceColumn = kSampleTables.index[kFirstColumnEntry];
constexpr int32_t kLastSourceColumn = kSampleTables.index[kFirstColumnEntry + kAnalysisWidth - 1] + 1;
static_assert(kLastSourceColumn < kCapturedWidth);

}  // namespace

void resampleToAnalysisGrid(uint8_t* workBuffer) {
    // Each output row first blends its two source rows over the columns it
    // reads (p10 fy + p00 (64 - fy), at most 16320), then blends those
    // across the columns: the same products and sums as the formula, in
    // two passes. A row's sources are read in full before the row is
    // written, and they lie after it (see the plain form).
    std::array<uint16_t, kCapturedWidth> blended;
    uint8_t* out = workBuffer;
    for (int32_t r = 0; r < kAnalysisHeight; ++r) {
        const int32_t sourceRow = kSampleTables.index[r + kFirstRowEntry];
        const uint32_t fy = static_cast<uint32_t>(kSampleTables.fraction[r + kFirstRowEntry]);
        const uint8_t* row0 = workBuffer + sourceRow * kCapturedWidth;
        const uint8_t* row1 = row0 + kCapturedWidth;
        for (int32_t x = kFirstSourceColumn; x <= kLastSourceColumn; ++x)
            blended[x] = static_cast<uint16_t>(row1[x] * fy + row0[x] * (64 - fy));
        for (int32_t c = 0; c < kAnalysisWidth; ++c) {
            const int32_t sourceColumn = kSampleTables.index[c + kFirstColumnEntry];
            const uint32_t fx = static_cast<uint32_t>(kSampleTables.fraction[c + kFirstColumnEntry]);
            *out++ = static_cast<uint8_t>((blended[sourceColumn] * (64 - fx) + blended[sourceColumn + 1] * fx) >> 12);
        }
    }
}

void resampleToAnalysisGridPlain(uint8_t* workBuffer) {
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
    // The capture covers the start of the cleared bytes; only the rest needs
    // clearing.
    static_assert(kCapturedImageBytes <= kWorkBufferClearedBytes);
    std::memcpy(workBuffer, capturedImage, kCapturedImageBytes);
    std::memset(workBuffer + kCapturedImageBytes, 0, kWorkBufferClearedBytes - kCapturedImageBytes);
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
