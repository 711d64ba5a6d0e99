/*
 * Keeps a width × height canvas of byte pixels (1 ridge, 0 background) and a block map with one
 * byte per 4 × 4 block, all starting as foreground. Drawing calls set pixels with bounds checks.
 * ridgeImage and context return views into these vectors, which stay valid only while the Skeleton
 * lives and its vectors keep their storage.
 */
#include "support/skeleton.h"

#include <cstring>
#include <stdexcept>

namespace kvtest {

Skeleton::Skeleton(int32_t w, int32_t h)
    : width(w),
      height(h),
      pixels(static_cast<size_t>(w) * h, 0),
      blockMap(static_cast<size_t>(w / 4) * (h / 4), 1),
      spareBlockMap(blockMap.size(), 0) {}

void Skeleton::set(int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= width || y >= height) throw std::out_of_range("pixel outside the skeleton");
    pixels[static_cast<size_t>(y) * width + x] = 1;
}

void Skeleton::draw(int32_t left, int32_t top, std::initializer_list<const char*> art) {
    int32_t y = top;
    for (const char* row : art) {
        const int32_t length = static_cast<int32_t>(std::strlen(row));
        for (int32_t i = 0; i < length; ++i)
            if (row[i] == '#') set(left + i, y);
        ++y;
    }
}

void Skeleton::horizontalLine(int32_t x, int32_t y, int32_t length) {
    for (int32_t i = 0; i < length; ++i) set(x + i, y);
}

void Skeleton::verticalLine(int32_t x, int32_t y, int32_t length) {
    for (int32_t i = 0; i < length; ++i) set(x, y + i);
}

void Skeleton::setBackgroundBlock(int32_t blockX, int32_t blockY) {
    // There is no bounds check here, so blockX must be below width / 4 and blockY below height /
    // 4.
    blockMap[static_cast<size_t>(blockY) * (width / 4) + blockX] = 0;
}

kv::RidgeImage Skeleton::ridgeImage() const { return {pixels.data(), width, height}; }

kv::ExtractionContext Skeleton::context() {
    return {pixels.data(), width, height, kv::kAnalysisResolution, blockMap.data(), spareBlockMap.data(), 0};
}

}  // namespace kvtest
