#include "algorithm/image/segmentation.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "algorithm/image/analysis_grid.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

namespace {

constexpr int32_t kMaxGridColumns = 36;
constexpr int32_t kMaxGridRows = 45;
constexpr int32_t kMaxGridBlocks = kMaxGridColumns * kMaxGridRows;

// A block counts as finger when its deviation exceeds the threshold; a
// threshold below this is raised to it, and a mask made with it is checked
// against one made with the next level.
constexpr int32_t kLowestThreshold = 2;
constexpr int32_t kSecondPassThreshold = 3;

constexpr int32_t kMajorityPasses = 5;
constexpr int32_t kMajoritySetCount = 5;     // of the 3 x 3 neighbourhood, the block itself included
constexpr int32_t kBorderClearedAfterPass = 4;
constexpr int32_t kIsolationDistance = 4;

constexpr int32_t kFingerPresentPercent = 20;

using BlockBytes = std::array<uint8_t, kMaxGridBlocks>;

struct Grid {
    int32_t columns;
    int32_t rows;
    int32_t count() const { return columns * rows; }
};

// One majority pass: inner blocks become set when at least five of their
// 3 x 3 neighbourhood are set; the border is copied as it is.
void majorityPass(const uint8_t* in, uint8_t* out, const Grid& grid) {
    std::memcpy(out, in, static_cast<size_t>(grid.count()));
    const int32_t gw = grid.columns;
    for (int32_t y = 1; y < grid.rows - 1; ++y) {
        for (int32_t x = 1; x < gw - 1; ++x) {
            const uint8_t* centre = in + y * gw + x;
            const int32_t count = centre[-gw - 1] + centre[-gw] + centre[-gw + 1] + centre[-1] + centre[0] +
                                  centre[1] + centre[gw - 1] + centre[gw] + centre[gw + 1];
            out[y * gw + x] = count >= kMajoritySetCount ? 1 : 0;
        }
    }
}

void clearBorder(uint8_t* mask, const Grid& grid) {
    const int32_t gw = grid.columns;
    const int32_t gh = grid.rows;
    std::memset(mask, 0, static_cast<size_t>(gw));
    std::memset(mask + (gh - 1) * gw, 0, static_cast<size_t>(gw));
    for (int32_t y = 0; y < gh; ++y) {
        mask[y * gw] = 0;
        mask[y * gw + gw - 1] = 0;
    }
}

// In raster order, so that a block cleared here is already clear for the
// blocks after it. A partner too close to the edge of the grid counts as clear.
void removeIsolatedBlocks(uint8_t* mask, const Grid& grid) {
    const int32_t gw = grid.columns;
    const int32_t gh = grid.rows;
    const int32_t d = kIsolationDistance;
    for (int32_t y = 1; y < gh - 1; ++y) {
        for (int32_t x = 1; x < gw - 1; ++x) {
            uint8_t& block = mask[y * gw + x];
            if (block == 0) continue;
            const bool up = y >= d && mask[(y - d) * gw + x] != 0;
            const bool down = y < gh - d && mask[(y + d) * gw + x] != 0;
            const bool left = x >= d && mask[y * gw + x - d] != 0;
            const bool right = x < gw - d && mask[y * gw + x + d] != 0;
            if (!up && !down && !left && !right) block = 0;
        }
    }
}

// Sets every clear run between two set blocks along one inner line of the
// grid: everything from its first to its last set block. `stride` steps along
// the line, over `length` blocks of which the first and last are border.
void fillLineGaps(uint8_t* line, int32_t stride, int32_t length) {
    // The first set block from the start, the last from the end.
    int32_t first = 1;
    while (first < length - 1 && line[first * stride] == 0) ++first;
    if (first >= length - 1) return;
    int32_t last = length - 2;
    while (line[last * stride] == 0) --last;
    for (int32_t i = first + 1; i < last; ++i) line[i * stride] = 1;
}

// One mask pass at threshold t: the mask lands in `mask` (the first N bytes),
// the result is the percentage of set inner blocks over all N blocks.
int32_t maskPass(const uint8_t* deviation, uint8_t* mask, const Grid& grid, int32_t threshold) {
    const int32_t n = grid.count();
    const int32_t gw = grid.columns;
    const int32_t gh = grid.rows;

    BlockBytes current{};
    BlockBytes next{};
    for (int32_t i = 0; i < n; ++i) current[i] = deviation[i] > threshold ? 1 : 0;
    for (int32_t pass = 1; pass <= kMajorityPasses; ++pass) {
        majorityPass(current.data(), next.data(), grid);
        std::swap(current, next);
        if (pass == kBorderClearedAfterPass) clearBorder(current.data(), grid);
    }

    removeIsolatedBlocks(current.data(), grid);
    for (int32_t y = 1; y < gh - 1; ++y) fillLineGaps(current.data() + y * gw, 1, gw);
    for (int32_t x = 1; x < gw - 1; ++x) fillLineGaps(current.data() + x, gw, gh);

    int32_t set = 0;
    for (int32_t y = 1; y < gh - 1; ++y)
        for (int32_t x = 1; x < gw - 1; ++x) set += current[y * gw + x];
    std::memcpy(mask, current.data(), static_cast<size_t>(n));
    return set * 100 / n;
}

// The mean deviation of the blocks collected from `from` upwards until more
// than a sixteenth of all n blocks are in (or `to` is passed); -1 when the
// walk collects none.
int32_t histogramLevel(const std::array<int32_t, 256>& histogram, int32_t from, int32_t to, int32_t n) {
    int32_t count = 0;
    int32_t weighted = 0;
    for (int32_t d = from; d <= to; ++d) {
        count += histogram[d];
        weighted += histogram[d] * d;
        if (16 * count > n) break;
    }
    if (count == 0) return -1;
    return static_cast<uint8_t>(weighted / count);
}

// Texture per block: the mean absolute deviation of the inverted pixels,
// into the deviation map, its histogram and its total.
void blockDeviationsPlain(const ExtractionContext& context, const Grid& grid, int32_t shift, uint8_t* deviation,
                          std::array<int32_t, 256>& histogram, int32_t& total) {
    const int32_t blockSize = 1 << shift;
    const int32_t width = context.width;
    for (int32_t by = 0; by < grid.rows; ++by) {
        for (int32_t bx = 0; bx < grid.columns; ++bx) {
            const uint8_t* block = context.image + (by << shift) * width + (bx << shift);
            int32_t sum = 0;
            for (int32_t y = 0; y < blockSize; ++y)
                for (int32_t x = 0; x < blockSize; ++x) sum += 255 - block[y * width + x];
            const int32_t mean = static_cast<uint8_t>(sum >> (2 * shift));
            int32_t spread = 0;
            for (int32_t y = 0; y < blockSize; ++y)
                for (int32_t x = 0; x < blockSize; ++x) spread += std::abs(255 - block[y * width + x] - mean);
            const uint8_t value = static_cast<uint8_t>(spread >> (2 * shift));
            deviation[by * grid.columns + bx] = value;
            ++histogram[value];
            total += value;
        }
    }
}

template <bool Fast>
void blockDeviations(const ExtractionContext& context, const Grid& grid, int32_t shift, uint8_t* deviation,
                     std::array<int32_t, 256>& histogram, int32_t& total) {
#if defined(__SSE2__)
    // 4 x 4 blocks with SSE2: the 16 pixels of a block side by side, their
    // sum and their absolute differences from 255 - mean (|q - mean| for the
    // inverted q = 255 - p) each one sum of absolute differences.
    if (Fast && shift == 2) {
        const int32_t width = context.width;
        const auto fourBytes = [](const uint8_t* p) {
            int32_t bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            return bytes;
        };
        const auto sumOfLanes = [](__m128i sads) {
            return _mm_cvtsi128_si32(sads) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sads, sads));
        };
        for (int32_t by = 0; by < grid.rows; ++by) {
            const uint8_t* row = context.image + (by << 2) * width;
            for (int32_t bx = 0; bx < grid.columns; ++bx) {
                const uint8_t* block = row + (bx << 2);
                const __m128i pixels = _mm_setr_epi32(fourBytes(block), fourBytes(block + width),
                                                      fourBytes(block + 2 * width), fourBytes(block + 3 * width));
                const int32_t sum = 16 * 255 - sumOfLanes(_mm_sad_epu8(pixels, _mm_setzero_si128()));
                const int32_t mean = static_cast<uint8_t>(sum >> 4);
                const int32_t spread =
                    sumOfLanes(_mm_sad_epu8(pixels, _mm_set1_epi8(static_cast<char>(255 - mean))));
                const uint8_t value = static_cast<uint8_t>(spread >> 4);
                deviation[by * grid.columns + bx] = value;
                ++histogram[value];
                total += value;
            }
        }
        return;
    }
#endif
    blockDeviationsPlain(context, grid, shift, deviation, histogram, total);
}

template <bool Fast>
int32_t segment(ExtractionContext& context) {
    int32_t shift = 0;
    if (context.resolution == 250) {
        shift = 2;
    } else if (context.resolution == 500) {
        shift = 3;
    } else {
        return 0;
    }
    const Grid grid{context.width >> shift, context.height >> shift};
    if (grid.columns > kMaxGridColumns || grid.rows > kMaxGridRows || grid.columns < 1 || grid.rows < 1) return 0;
    const int32_t n = grid.count();

    std::memset(context.blockMap, 0, static_cast<size_t>(n));
    std::array<int32_t, 256> histogram{};
    BlockBytes deviation{};
    int32_t total = 0;

    blockDeviations<Fast>(context, grid, shift, deviation.data(), histogram, total);

    const int32_t average = static_cast<uint8_t>(total / n);
    if (average == 0) return 0;
    const int32_t low = histogramLevel(histogram, 0, average - 1, n);
    if (low < 0) return 0;
    const int32_t high = histogramLevel(histogram, average >> 1, 255, n);
    if (high < 0) return 0;
    const int32_t threshold = std::max(kLowestThreshold, (low + high) >> 1);

    int32_t percent = maskPass(deviation.data(), context.blockMap, grid, threshold);
    if (threshold < kSecondPassThreshold) {
        const int32_t firstPercent = percent;
        std::memcpy(context.spareBlockMap, context.blockMap, static_cast<size_t>(n));
        const int32_t secondPercent = maskPass(deviation.data(), context.blockMap, grid, kSecondPassThreshold);
        if (secondPercent * 10 < firstPercent * 5) {
            // The higher threshold lost more than half of the finger: keep the first mask.
            std::memcpy(context.blockMap, context.spareBlockMap, static_cast<size_t>(n));
            percent = firstPercent;
        } else {
            percent = secondPercent;
        }
    }
    context.foregroundPercent = percent;
    return 1;
}

}  // namespace

int32_t segmentBlocks(ExtractionContext& context) { return segment<true>(context); }

int32_t segmentBlocksPlain(ExtractionContext& context) { return segment<false>(context); }

int32_t isFingerPresent(const uint8_t* capturedImage) {
    std::unique_ptr<uint8_t[]> workBuffer(new (std::nothrow) uint8_t[kWorkBufferBytes]);
    if (!workBuffer) return -1;
    prepareWorkBuffer(workBuffer.get(), capturedImage);
    resampleToAnalysisGrid(workBuffer.get());
    std::array<uint8_t, kBlockCount> blockMap{};
    std::array<uint8_t, kBlockCount> spareBlockMap{};
    ExtractionContext context = makeExtractionContext(workBuffer.get(), blockMap.data(), spareBlockMap.data());
    if (segmentBlocks(context) == 0) return -1;
    return context.foregroundPercent >= kFingerPresentPercent ? 0 : -1;
}

}  // namespace kv
