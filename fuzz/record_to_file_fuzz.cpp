// kvISOImageToFile on any record of exactly 77878 bytes (the input, repeated
// to fill it). The result is -2 (no file) without "FIR" at the start, -1 (no
// file) when the header's width x height exceeds the record's 77824 image
// bytes, and otherwise 0 with a BMP file of the header's size whose rows are
// the record's image rows.
#include "fuzz_support.h"
#include "kvoptical.h"

#include <cstring>

namespace {

constexpr size_t kImageOffset = 46, kPixelOffset = 1078;

int32_t le32(const uint8_t* at) {
    return static_cast<int32_t>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kvfuzz::scratchFile("record.bmp");
    std::remove(path.c_str());
    const std::vector<uint8_t> record = kvfuzz::tiled(data, size, KV_ISO_RECORD_BYTES);

    const int result = kvISOImageToFile(path.c_str(), record.data());
    FUZZ_CHECK(record == kvfuzz::tiled(data, size, KV_ISO_RECORD_BYTES));
    const std::vector<uint8_t> file = kvfuzz::readFile(path);
    const bool isRecord = record[0] == 'F' && record[1] == 'I' && record[2] == 'R';
    const int32_t w = record[41] * 256 + record[42], h = record[43] * 256 + record[44];
    if (!isRecord || static_cast<int64_t>(w) * h > KV_IMAGE_BYTES) {
        FUZZ_CHECK(result == (isRecord ? -1 : KV_ERR_NOT_A_RECORD));
        FUZZ_CHECK(file.empty());
        return 0;
    }
    FUZZ_CHECK(result == 0);
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    FUZZ_CHECK(file.size() == kPixelOffset + pixels);
    FUZZ_CHECK(le32(&file[18]) == w && le32(&file[22]) == h);
    for (int32_t r = 0; r < h && w > 0; ++r) {
        const uint8_t* stored = &file[kPixelOffset + static_cast<size_t>(h - 1 - r) * w];
        FUZZ_CHECK(std::memcmp(stored, &record[kImageOffset + static_cast<size_t>(r) * w], w) == 0);
    }
    return 0;
}
