// 8-bit grey images as BMP files: a 54-byte header, a 256-level grey palette
// and the pixel rows from offset 1078, bottom row first, each row exactly
// width bytes (no padding to a multiple of 4; for the library's 256-pixel-wide
// images that is the standard layout). Paths are narrow strings opened with
// the standard stream functions.
#pragma once

#include <cstdint>

namespace kv {

constexpr uint32_t kBmpPixelOffset = 1078;  // 14 + 40 header bytes, 1024 palette bytes
constexpr uint32_t kBmpHeaderBytes = 54;
// The largest image the reader fills: the library's own 256 x 304 image.
constexpr int64_t kBmpReadCapacity = 77824;

// Writes width x height bytes of image (rows from the top) as a BMP file.
// Returns 0, or -1 when the file cannot be created. A height of 0 or less, or a
// width of 0 or less, writes only the 1078 bytes of headers and palette.
// Short writes are not detected.
int32_t saveBmp(const char* path, const uint8_t* image, int32_t width, int32_t height) noexcept;

// Reads a file written by saveBmp. Only the width (offset 18) and height
// (offset 22) are looked at; pixels are always taken from offset 1078.
// Returns -1, leaving image, width and height untouched, when the file cannot
// be opened or when its pixels would not fit the caller's 77824-byte image
// buffer: height above 0 with a negative width, or width x height above 77824.
// Otherwise stores width and height and, when height is above 0, reads the
// rows into image; returns 0. A negative height (a top-down file) or a width
// of 0 is stored and no pixels are read. Short reads are not detected: bytes the file does not
// reach keep their old values.
int32_t readBmp(const char* path, uint8_t* image, int32_t* width, int32_t* height) noexcept;

}  // namespace kv
