// Thinned ridge images drawn by hand for the minutiae and template tests:
// a 144 x 180 analysis image with every block foreground, drawn from ASCII
// art ('#' ridge, anything else background) or straight lines.
#pragma once

#include "algorithm/features/geometry.h"
#include "algorithm/image/extraction_context.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kvtest {

class Skeleton {
public:
    Skeleton(int32_t width = kv::kAnalysisWidth, int32_t height = kv::kAnalysisHeight);

    // Draws the rows of `art` with its top-left character at (left, top).
    void draw(int32_t left, int32_t top, std::initializer_list<const char*> art);
    void set(int32_t x, int32_t y);
    // Pixels (x, y) .. (x + length - 1, y).
    void horizontalLine(int32_t x, int32_t y, int32_t length);
    // Pixels (x, y) .. (x, y + length - 1).
    void verticalLine(int32_t x, int32_t y, int32_t length);
    void setBackgroundBlock(int32_t blockX, int32_t blockY);

    kv::RidgeImage ridgeImage() const;
    kv::ExtractionContext context();

    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> blockMap;
    std::vector<uint8_t> spareBlockMap;
};

}  // namespace kvtest
