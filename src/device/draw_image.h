// Live display: a captured image drawn at the top-left corner of the
// caller's window, at its own size, as an 8-bit bottom-up device-independent
// bitmap with a linear grey palette.
#pragma once

#include <cstdint>

namespace kv {

// The BITMAPINFO of the drawing: a 40-byte header and 256 colour entries
// (blue, green, red, reserved).
struct GreyBitmapInfo {
    uint32_t size;
    int32_t width;
    int32_t height;  // positive: the bitmap is stored bottom row first
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
    uint8_t colours[256][4];
};
static_assert(sizeof(GreyBitmapInfo) == 40 + 1024);

// Draws width x height bytes of image (rows from the top) into window;
// nothing without a window. The image is not modified; failures of the
// platform's drawing are not reported.
void DrawImage(void* window, const uint8_t* image, int32_t width, int32_t height);

}  // namespace kv
