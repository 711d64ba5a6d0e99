#include "records/finger_image_record.h"

#include "records/bmp_file.h"

#include <cstring>

namespace kv {

namespace {

// Read-only: the terminating zero of each text is not part of the value.
constexpr unsigned char kMacKeyText[] = KV_RECORD_MAC_KEY;
constexpr unsigned char kMacInitialValueText[] = KV_RECORD_MAC_IV;
static_assert(sizeof(kMacKeyText) == kRecordMacKeyBytes + 1, "the record MAC key takes exactly 16 characters");
static_assert(sizeof(kMacInitialValueText) == kRecordMacInitialValueBytes + 1,
              "the record MAC initial value takes exactly 8 characters");

// Big-endian, the low `size` bytes of value.
void putBigEndian(uint8_t* at, uint64_t value, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

}  // namespace

const uint8_t* recordMacKey() noexcept { return kMacKeyText; }
const uint8_t* recordMacInitialValue() noexcept { return kMacInitialValueText; }

void WriteFingerImageHeader(uint8_t* record, int32_t resolution, int32_t width, int32_t height) noexcept {
    // Two's complement, low bytes kept: the library only writes 256 x 304.
    const uint64_t imageBytes = static_cast<uint64_t>(static_cast<int64_t>(width) * height);
    uint8_t* h = record;
    std::memset(h, 0, kRecordHeaderBytes);
    // General record header.
    std::memcpy(h + 0, "FIR", 4);  // with its zero byte
    std::memcpy(h + 4, "010", 4);
    putBigEndian(h + 8, imageBytes + kRecordHeaderBytes, 6);  // record length without the MAC
    h[14] = 0x01;  // capture device
    h[15] = 0x02;
    h[16] = 0x01;  // image acquisition level
    h[17] = 0x00;
    h[18] = 1;  // finger records
    h[19] = 1;  // scale: pixels per inch
    putBigEndian(h + 20, static_cast<uint32_t>(resolution), 2);  // scan, horizontal
    putBigEndian(h + 22, static_cast<uint32_t>(resolution), 2);  // scan, vertical
    putBigEndian(h + 24, static_cast<uint32_t>(resolution), 2);  // image, horizontal
    putBigEndian(h + 26, static_cast<uint32_t>(resolution), 2);  // image, vertical
    h[28] = 8;  // bits per pixel
    h[29] = 0;  // no compression
    // 30..31 reserved.
    // Finger record header.
    putBigEndian(h + 32, imageBytes + 14, 4);  // finger header plus image
    h[36] = 0;  // finger position unknown
    h[37] = 1;  // views
    h[38] = 1;  // view number
    h[39] = kRecordImageQuality;
    h[40] = 0;  // live-scan plain impression
    putBigEndian(h + 41, static_cast<uint32_t>(width), 2);
    putBigEndian(h + 43, static_cast<uint32_t>(height), 2);
    // 45 reserved.
}

int32_t ComputeRecordMac(const uint8_t* key, const uint8_t* initialValue, const uint8_t* data, uint32_t dataLength,
                         uint8_t* mac, uint32_t* macLength) noexcept {
    uint8_t state[8];
    std::memcpy(state, initialValue, sizeof state);
    // Byte i of the data falls on state byte i mod 8; the zero bytes that fill
    // up the last block change nothing.
    for (uint32_t i = 0; i < dataLength; ++i) state[i % 8] ^= data[i];
    for (uint32_t i = 0; i < 8; ++i) state[i] ^= key[i];
    for (uint32_t i = 0; i < 8; ++i) state[i] ^= key[8 + i];
    std::memcpy(mac, state, sizeof state);
    *macLength = kRecordMacBytes;
    return 0;
}

void buildFingerImageRecord(const uint8_t* image, uint8_t* record) noexcept {
    WriteFingerImageHeader(record, kRecordResolution, kRecordImageWidth, kRecordImageHeight);
    std::memcpy(record + kRecordImageOffset, image, kRecordImageBytes);
    uint32_t macLength = 0;
    ComputeRecordMac(recordMacKey(), recordMacInitialValue(), record, kRecordMacOffset, record + kRecordMacOffset,
                     &macLength);
}

int32_t fingerImageRecordToFile(const char* path, const uint8_t* record) noexcept {
    if (record[0] != 'F' || record[1] != 'I' || record[2] != 'R') return -2;
    const int32_t width = record[41] * 256 + record[42];
    const int32_t height = record[43] * 256 + record[44];
    // The image behind the header holds 77824 bytes; a header that claims more
    // would have the file written from beyond the record.
    if (static_cast<int64_t>(width) * height > kRecordImageBytes) return -1;
    return saveBmp(path, record + kRecordImageOffset, width, height);
}

}  // namespace kv
