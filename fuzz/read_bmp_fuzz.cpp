// kvReadBMP on any file (the input written to a scratch file), into an image
// buffer of exactly 77824 bytes. The reader refuses, touching nothing, a file
// with rows (height above 0) of negative width or more pixels than the
// buffer; otherwise it stores the header's width and height and every pixel
// byte that the file holds, and leaves all other bytes as they were.
#include "fuzz_support.h"
#include "kvoptical.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kUntouched = 0xA5;
constexpr int kUnsetWidth = -12345, kUnsetHeight = -54321;
constexpr size_t kPixelOffset = 1078;

int32_t le32(const uint8_t* at) {
    return static_cast<int32_t>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kvfuzz::scratchFile("read.bmp");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);

    std::vector<uint8_t> image(KV_IMAGE_BYTES, kUntouched);
    int width = kUnsetWidth, height = kUnsetHeight;
    const int result = kvReadBMP(path.c_str(), image.data(), &width, &height);

    uint8_t header[26] = {};
    std::memcpy(header, data, std::min(size, sizeof header));
    const int32_t w = le32(header + 18), h = le32(header + 22);
    const bool refused = h > 0 && (w < 0 || static_cast<int64_t>(w) * h > KV_IMAGE_BYTES);
    if (refused) {
        FUZZ_CHECK(result == -1 && width == kUnsetWidth && height == kUnsetHeight);
        for (uint8_t b : image) FUZZ_CHECK(b == kUntouched);
        return 0;
    }
    FUZZ_CHECK(result == 0 && width == w && height == h);
    // Row r of the image is the row at 1078 + (h - 1 - r) x w of the file, as
    // far as the file reaches.
    const size_t rowBytes = w > 0 ? static_cast<size_t>(w) : 0;
    const size_t rows = h > 0 && w > 0 ? static_cast<size_t>(h) : 0;
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* row = &image[r * rowBytes];
        const size_t at = kPixelOffset + (rows - 1 - r) * rowBytes;
        const size_t held = at < size ? std::min(rowBytes, size - at) : 0;
        if (held > 0) FUZZ_CHECK(std::memcmp(row, data + at, held) == 0);
        FUZZ_CHECK(std::all_of(row + held, row + rowBytes, [](uint8_t b) { return b == kUntouched; }));
    }
    FUZZ_CHECK(std::all_of(image.begin() + static_cast<std::ptrdiff_t>(rows * rowBytes), image.end(),
                           [](uint8_t b) { return b == kUntouched; }));
    return 0;
}
