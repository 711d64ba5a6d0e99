// The finger image record: a 46-byte header in the ISO/IEC 19794-4:2005 layout
// (format "FIR", version "010", numbers big-endian), the 256 x 304 image as
// kvGetImage returns it, and behind them an 8-byte authentication code over
// header and image: a keyed XOR fold of the record in 8-byte blocks.
#pragma once

#include <cstdint>

namespace kv {

constexpr uint32_t kRecordHeaderBytes = 46;
constexpr uint32_t kRecordImageOffset = 46;
constexpr uint32_t kRecordImageBytes = 77824;                                 // 256 x 304
constexpr uint32_t kRecordMacOffset = kRecordImageOffset + kRecordImageBytes;  // 77870, also the MAC'd length
constexpr uint32_t kRecordMacBytes = 8;
constexpr uint32_t kRecordBytes = kRecordMacOffset + kRecordMacBytes;  // 77878
constexpr uint32_t kRecordMacKeyBytes = 16;
constexpr uint32_t kRecordMacInitialValueBytes = 8;

constexpr int32_t kRecordResolution = 500;  // pixels per inch
constexpr int32_t kRecordImageWidth = 256;
constexpr int32_t kRecordImageHeight = 304;
constexpr uint8_t kRecordImageQuality = 87;

// The key and initial value every record's code is computed with (set at build
// time; see KV_RECORD_MAC_KEY and KV_RECORD_MAC_IV).
const uint8_t* recordMacKey() noexcept;           // 16 bytes
const uint8_t* recordMacInitialValue() noexcept;  // 8 bytes

// Fills bytes 0..45 of record from the resolution and image size. Numbers
// wider than their field keep their low bytes.
void WriteFingerImageHeader(uint8_t* record, int32_t resolution, int32_t width, int32_t height) noexcept;

// The record's authentication code: an 8-byte state starts as initialValue;
// each 8-byte block of data (the last one filled up with zero bytes) is XORed
// into it, then key bytes 0..7 and key bytes 8..15. The MAC is the state, byte
// 0 first. Sets macLength to 8 and returns 0; data is not changed.
int32_t ComputeRecordMac(const uint8_t* key, const uint8_t* initialValue, const uint8_t* data, uint32_t dataLength,
                         uint8_t* mac, uint32_t* macLength) noexcept;

// A complete record around a 256 x 304 image: header (500 ppi, 256 x 304),
// the image at offset 46 and the code at offset 77870.
void buildFingerImageRecord(const uint8_t* image, uint8_t* record) noexcept;

// Writes the record's image as a BMP file. Returns -2 (no file) when the record
// does not start with "FIR"; -1 (no file) when the header's width x height
// (bytes 41..42 and 43..44) exceeds the 77824 image bytes of a record;
// otherwise what saveBmp returns. A width or height of 0 gives a file of
// headers only. The code is not checked.
int32_t fingerImageRecordToFile(const char* path, const uint8_t* record) noexcept;

}  // namespace kv
