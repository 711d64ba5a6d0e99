#include "records/bmp_file.h"

#include <array>
#include <cstdio>

namespace kv {

namespace {

void putLe16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void putLe32(uint8_t* at, uint32_t value) {
    putLe16(at, value);
    putLe16(at + 2, value >> 16);
}

int32_t getLe32(const uint8_t* at) {
    const uint32_t value = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
    return static_cast<int32_t>(value);
}

// File size, pixel data size, resolutions and colour counts stay 0.
std::array<uint8_t, kBmpPixelOffset> headerAndPalette(int32_t width, int32_t height) {
    std::array<uint8_t, kBmpPixelOffset> bytes{};
    bytes[0] = 'B';
    bytes[1] = 'M';
    putLe32(&bytes[10], kBmpPixelOffset);
    putLe32(&bytes[14], 40);
    putLe32(&bytes[18], static_cast<uint32_t>(width));
    putLe32(&bytes[22], static_cast<uint32_t>(height));
    putLe16(&bytes[26], 1);
    putLe16(&bytes[28], 8);
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t* entry = &bytes[kBmpHeaderBytes + i * 4];
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
    }
    return bytes;
}

}  // namespace

int32_t saveBmp(const char* path, const uint8_t* image, int32_t width, int32_t height) noexcept {
    const std::array<uint8_t, kBmpPixelOffset> header = headerAndPalette(width, height);
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return -1;
    std::fwrite(header.data(), 1, header.size(), file);
    // Row r belongs at 1078 + (height - 1 - r) x width: writing from the bottom
    // row up fills the file in order, without seeking.
    if (width > 0) {
        const size_t rowBytes = static_cast<size_t>(width);
        for (int32_t r = height - 1; r >= 0; --r)
            std::fwrite(image + static_cast<size_t>(r) * rowBytes, 1, rowBytes, file);
    }
    std::fclose(file);
    return 0;
}

int32_t readBmp(const char* path, uint8_t* image, int32_t* width, int32_t* height) noexcept {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return -1;
    // A file shorter than the header leaves the missing bytes at zero.
    std::array<uint8_t, 26> header{};
    (void)std::fread(header.data(), 1, header.size(), file);
    const int32_t w = getLe32(&header[18]);
    const int32_t h = getLe32(&header[22]);

    // The buffer has no stated size: refuse any file whose rows would not fit
    // the library's image, or would be read from before the pixel data. A
    // width of 0 reads nothing, as the writer wrote nothing.
    if (h > 0 && (w < 0 || static_cast<int64_t>(w) * h > kBmpReadCapacity)) {
        std::fclose(file);
        return -1;
    }
    *width = w;
    *height = h;
    // Rows of width 0 hold nothing, however many the header claims. Otherwise
    // the rows are read in file order, bottom row first, and the first short
    // read ends the loop: every later row lies further beyond the end of the
    // file, so the header's numbers never cost more than the file holds.
    if (h > 0 && w > 0) {
        const size_t rowBytes = static_cast<size_t>(w);
        if (std::fseek(file, static_cast<long>(kBmpPixelOffset), SEEK_SET) == 0) {
            for (int32_t r = h - 1; r >= 0; --r)
                if (std::fread(image + static_cast<size_t>(r) * rowBytes, 1, rowBytes, file) != rowBytes) break;
        }
    }
    std::fclose(file);
    return 0;
}

}  // namespace kv
