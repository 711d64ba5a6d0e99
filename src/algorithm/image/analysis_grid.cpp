#include "algorithm/image/analysis_grid.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The column weights (64 - fx, fx) of every analysis column, side by side
// for a multiply-add with the blended pair (left, right) of its source
// columns.
struct alignas(16) ColumnWeights {
    std::array<int16_t, 2 * kAnalysisWidth> pairs;
};

constexpr ColumnWeights makeColumnWeights() {
    ColumnWeights w{};
    for (int32_t c = 0; c < kAnalysisWidth; ++c) {
        const int32_t fx = kSampleTables.fraction[c + kFirstColumnEntry];
        w.pairs[2 * c] = static_cast<int16_t>(64 - fx);
        w.pairs[2 * c + 1] = static_cast<int16_t>(fx);
    }
    return w;
}
alignas(16) constexpr ColumnWeights kColumnWeights = makeColumnWeights();
static_assert(kAnalysisWidth % 8 == 0);

// The blended values of source columns x and x + 1, as one 32-bit lane.
inline int32_t blendedPair(const uint16_t* blended, int32_t x) {
    int32_t pair;
    std::memcpy(&pair, blended + x, sizeof pair);
    return pair;
}
#endif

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
#if defined(__SSE2__)
        // Eight columns at a time: each column's pair of blended values
        // (below 2^14) times its weights, added, in one multiply-add.
        for (int32_t c = 0; c < kAnalysisWidth; c += 8) {
            __m128i halves[2];
            for (int32_t h = 0; h < 2; ++h) {
                const int32_t* index = kSampleTables.index.data() + kFirstColumnEntry + c + 4 * h;
                const __m128i values = _mm_setr_epi32(blendedPair(blended.data(), index[0]), blendedPair(blended.data(), index[1]),
                                                      blendedPair(blended.data(), index[2]), blendedPair(blended.data(), index[3]));
                const __m128i weights = _mm_load_si128(reinterpret_cast<const __m128i*>(kColumnWeights.pairs.data() + 2 * (c + 4 * h)));
                halves[h] = _mm_srli_epi32(_mm_madd_epi16(values, weights), 12);
            }
            const __m128i words = _mm_packs_epi32(halves[0], halves[1]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
            out += 8;
        }
#else
        for (int32_t c = 0; c < kAnalysisWidth; ++c) {
            const int32_t sourceColumn = kSampleTables.index[c + kFirstColumnEntry];
            const uint32_t fx = static_cast<uint32_t>(kSampleTables.fraction[c + kFirstColumnEntry]);
            *out++ = static_cast<uint8_t>((blended[sourceColumn] * (64 - fx) + blended[sourceColumn + 1] * fx) >> 12);
        }
#endif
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
