// The ground every analysis stage shares: the private work buffer, the
// 144 x 180 analysis image resampled into it, the 36 x 45 grid of 4 x 4-pixel
// blocks, and the record that carries them from stage to stage.
#pragma once

#include <cstdint>

namespace kv {

inline constexpr int32_t kCapturedWidth = 256;
inline constexpr int32_t kCapturedHeight = 304;
inline constexpr int32_t kCapturedImageBytes = kCapturedWidth * kCapturedHeight;  // 77824

inline constexpr int32_t kAnalysisWidth = 144;
inline constexpr int32_t kAnalysisHeight = 180;
inline constexpr int32_t kAnalysisImageBytes = kAnalysisWidth * kAnalysisHeight;  // 25920
inline constexpr int32_t kAnalysisResolution = 250;  // resolution code: 4 x 4-pixel blocks

inline constexpr int32_t kBlockSize = 4;
inline constexpr int32_t kBlockColumns = kAnalysisWidth / kBlockSize;  // 36
inline constexpr int32_t kBlockRows = kAnalysisHeight / kBlockSize;    // 45
inline constexpr int32_t kBlockCount = kBlockColumns * kBlockRows;     // 1620

inline constexpr int32_t kWorkBufferBytes = 153600;
inline constexpr int32_t kWorkBufferClearedBytes = 102400;

struct ExtractionContext {
    uint8_t* image;          // the analysis image, row-major
    int32_t width;           // 144
    int32_t height;          // 180
    int32_t resolution;      // 250: 4 x 4 blocks; 500: 8 x 8 blocks
    uint8_t* blockMap;       // one byte per block
    uint8_t* spareBlockMap;  // one byte per block
    int32_t foregroundPercent;
};

}  // namespace kv
