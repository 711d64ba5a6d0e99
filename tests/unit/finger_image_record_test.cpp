/*
 * Checks the finger image record: the 46-byte header that WriteFingerImageHeader writes, the
 * 8-byte code that ComputeRecordMac folds from a key, an initial value and the data, and the
 * record that buildFingerImageRecord lays out from them. A built record holds the header, then the
 * 256 x 304 image from byte 46, then at kRecordMacOffset the code of all the bytes before it.
 * fingerImageRecordToFile is then given built records, altered ones and foreign ones. Only a
 * record that starts with "FIR" and whose header dimensions fit its image becomes a BMP file,
 * which readBmp or a byte comparison then checks.
 */
#include "records/bmp_file.h"
#include "records/finger_image_record.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Fills `bytes` with the low byte of each mt19937 draw, so a given seed always gives the same
// image and two seeds give different ones.
std::vector<uint8_t> patternImage(size_t bytes, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> image(bytes);
    for (auto& b : image) b = static_cast<uint8_t>(random());
    return image;
}

// Computes the code of a whole record over its first kRecordMacOffset bytes, the bytes before the
// stored code, using the library's own key and initial value. A status other than 0 or a length
// other than 8 fails the calling test without stopping it.
std::array<uint8_t, 8> recordMac(const std::vector<uint8_t>& record) {
    std::array<uint8_t, 8> mac{};
    uint32_t length = 0;
    EXPECT_EQ(kv::ComputeRecordMac(kv::recordMacKey(), kv::recordMacInitialValue(), record.data(),
                                   kv::kRecordMacOffset, mac.data(), &length),
              0);
    EXPECT_EQ(length, 8u);
    return mac;
}

TEST(FingerImageRecord, HeaderOfTheLibraryImage) {
    // The header expected for a 500 dpi, 256 x 304 record. The two lengths differ by the 32 bytes
    // before the finger block: 77870 - 32 = 77838, and 77870 = 46 + 256 * 304.
    const uint8_t expected[46] = {
        'F',  'I',  'R',  0,    '0',  '1',  '0',  0,                    // format, version
        0x00, 0x00, 0x00, 0x01, 0x30, 0x2E,                             // record length 77870
        0x01, 0x02, 0x01, 0x00,                                         // device, acquisition level
        1,    1,                                                        // finger records, pixels per inch
        0x01, 0xF4, 0x01, 0xF4, 0x01, 0xF4, 0x01, 0xF4,                 // resolutions 500
        8,    0,    0,    0,                                            // depth, compression, reserved
        0x00, 0x01, 0x30, 0x0E,                                         // finger block length 77838
        0,    1,    1,    0x57, 0,                                      // position, views, view, quality, impression
        0x01, 0x00, 0x01, 0x30,                                         // 256 x 304
        0};
    // Three different fills, so a header byte left unwritten shows against at least one of them,
    // while byte 46 must keep the fill.
    for (uint8_t fill : {0x00, 0xAA, 0xFF}) {
        uint8_t record[48];
        std::memset(record, fill, sizeof record);
        kv::WriteFingerImageHeader(record, 500, 256, 304);
        EXPECT_EQ(std::memcmp(record, expected, 46), 0) << int(fill);
        EXPECT_EQ(record[46], fill) << "nothing written behind the header";
    }
}

// With 1000 dpi and 128 x 100, the record length is 46 + 12800 = 12846 and the block length is
// 12846 - 32 = 12814. Every number is big-endian, and 1000 is 0x03E8 in each of the four
// resolution fields.
TEST(FingerImageRecord, HeaderNumbersFollowTheirArguments) {
    uint8_t record[46];
    kv::WriteFingerImageHeader(record, 1000, 128, 100);
    const uint8_t length[6] = {0, 0, 0, 0, 0x32, 0x2E};  // 12846
    EXPECT_EQ(std::memcmp(record + 8, length, 6), 0);
    const uint8_t resolution[2] = {0x03, 0xE8};
    for (int at : {20, 22, 24, 26}) EXPECT_EQ(std::memcmp(record + at, resolution, 2), 0) << at;
    const uint8_t block[4] = {0, 0, 0x32, 0x0E};  // 12814
    EXPECT_EQ(std::memcmp(record + 32, block, 4), 0);
    const uint8_t size[4] = {0, 128, 0, 100};
    EXPECT_EQ(std::memcmp(record + 41, size, 4), 0);
}

// The code starts from the initial value, XORs in each 8-byte block of data with a short last
// block padded by zeros, then XORs in both 8-byte halves of the key.
TEST(FingerImageRecord, MacIsTheKeyedXorFoldOfATinyRecord) {
    const uint8_t key[16] = {0x3C, 0x91, 0x05, 0xE7, 0x6A, 0x12, 0xFF, 0x80,
                             0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x7F};
    const uint8_t initialValue[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    uint8_t data[12] = "tiny record";  // 11 bytes: one full block, one of 3 bytes and 5 zeros
    const uint8_t original[12] = "tiny record";

    // Nine bytes are preset to 0xEE and the ninth must survive, so exactly 8 are written.
    uint8_t mac[9];
    std::memset(mac, 0xEE, sizeof mac);
    uint32_t length = 0;
    EXPECT_EQ(kv::ComputeRecordMac(key, initialValue, data, 11, mac, &length), 0);
    const uint8_t expected[8] = {0x37, 0xAA, 0x38, 0xD2, 0x0F, 0x26, 0xAD, 0x14};
    EXPECT_EQ(std::memcmp(mac, expected, 8), 0);
    EXPECT_EQ(mac[8], 0xEE);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(std::memcmp(data, original, sizeof data), 0) << "the data is not changed";

    // No data: the initial value and the two key halves alone.
    data[11] = 0x99;  // never read
    EXPECT_EQ(kv::ComputeRecordMac(key, initialValue, data, 0, mac, &length), 0);
    const uint8_t empty[8] = {0x2C, 0xB1, 0x32, 0xAB, 0x2F, 0x54, 0xC8, 0x77};
    EXPECT_EQ(std::memcmp(mac, empty, 8), 0);
}

// The build's key and initial value, compared in full with the macros the build was made with.
TEST(FingerImageRecord, LibraryKeyAndInitialValueAreTheBuildsOwn) {
    EXPECT_EQ(std::memcmp(kv::recordMacKey(), KV_RECORD_MAC_KEY, 16), 0);
    EXPECT_EQ(std::memcmp(kv::recordMacInitialValue(), KV_RECORD_MAC_IV, 8), 0);
}

TEST(FingerImageRecord, DefaultBuildKeepsTheKeyEveryRecordWasMadeWith) {
    if (!KV_RECORD_MAC_IS_DEFAULT) GTEST_SKIP() << "built with a key and initial value of its own";
    // The code of no data is the initial value XOR both key halves.
    const std::array<uint8_t, 8> expected = {0x5F, 0x40, 0x4D, 0x41, 0x57, 0x42, 0x3E, 0x33};
    std::array<uint8_t, 8> mac{};
    uint32_t length = 0;
    // A null data pointer with length 0 is accepted and gives status 0.
    ASSERT_EQ(kv::ComputeRecordMac(kv::recordMacKey(), kv::recordMacInitialValue(), nullptr, 0, mac.data(), &length),
              0);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(mac, expected);
}

TEST(FingerImageRecord, BuiltRecordHoldsHeaderImageAndMac) {
    const auto image = patternImage(kv::kRecordImageBytes, 1);
    // One byte more than the record, preset to 0xEE, to show that the builder writes nothing past
    // kRecordBytes.
    std::vector<uint8_t> record(kv::kRecordBytes + 1, 0xEE);
    kv::buildFingerImageRecord(image.data(), record.data());

    std::vector<uint8_t> header(46);
    kv::WriteFingerImageHeader(header.data(), 500, 256, 304);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), record.begin()));
    // Byte 45 is the header's last byte, the closing zero of the expected header above.
    EXPECT_EQ(record[45], 0);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), record.begin() + 46));
    const auto mac = recordMac(record);
    EXPECT_TRUE(std::equal(mac.begin(), mac.end(), record.begin() + kv::kRecordMacOffset));
    EXPECT_EQ(record[kv::kRecordBytes], 0xEE);

    // The last block holds the record's final 6 bytes and 2 zeros: an
    // independent fold over the 9734 blocks gives the same code.
    std::array<uint8_t, 8> state;
    std::memcpy(state.data(), kv::recordMacInitialValue(), 8);
    // 9734 blocks of 8 are 77872 bytes, two more than the 77870 covered, so the last block is
    // padded with two zeros.
    for (uint32_t block = 0; block < 9734; ++block)
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32_t at = block * 8 + j;
            state[j] ^= at < kv::kRecordMacOffset ? record[at] : 0;
        }
    // Key bytes 0 to 7 and 8 to 15 fold onto the same 8 state bytes through j % 8.
    for (uint32_t j = 0; j < 16; ++j) state[j % 8] ^= kv::recordMacKey()[j];
    EXPECT_EQ(state, mac);
}

TEST(FingerImageRecord, MacSeesEverySingleByteButNotTheOrderOfWholeBlocks) {
    auto record = patternImage(kv::kRecordBytes, 2);
    const auto mac = recordMac(record);

    std::mt19937 random(3);
    // 45 and 46 sit on either side of the header-to-image boundary, 77864 starts the last, partial
    // block, and 77869 is the last covered byte. 200 random positions follow.
    std::vector<uint32_t> positions = {0, 1, 7, 8, 45, 46, 77863, 77864, 77868, 77869};
    for (int i = 0; i < 200; ++i) positions.push_back(random() % kv::kRecordMacOffset);
    for (uint32_t at : positions) {
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            // Flipping one byte changes the same byte of the XOR state, so every flip must change
            // the code. Each flip is undone at once, so every check compares against the untouched
            // record's code.
            record[at] ^= flip;
            EXPECT_NE(recordMac(record), mac) << at;
            record[at] ^= flip;
        }
    }
    record[kv::kRecordMacOffset] ^= 0xFF;  // the code's own bytes are not covered
    EXPECT_EQ(recordMac(record), mac);
    record[kv::kRecordMacOffset] ^= 0xFF;

    // XOR does not depend on order, so swapping two whole 8-byte blocks leaves the code unchanged.
    // Block 9732 starts at 77856, still inside the covered bytes.
    for (auto [a, b] : {std::pair<uint32_t, uint32_t>{0, 9000}, {1, 2}, {5000, 9732}}) {
        auto swapped = record;
        std::swap_ranges(swapped.begin() + a * 8, swapped.begin() + a * 8 + 8, swapped.begin() + b * 8);
        // The two blocks differ, so the swap really changed the record.
        ASSERT_NE(swapped, record);
        EXPECT_EQ(recordMac(swapped), mac) << a << " <-> " << b;
    }
}

// The status of fingerImageRecordToFile, whether the file exists afterward, and its bytes only if
// it does.
struct FileResult {
    int32_t status;
    bool exists;
    std::vector<uint8_t> bytes;
};

FileResult toFile(const kvtest::TempDir& dir, const std::vector<uint8_t>& record) {
    const std::string path = dir.file("record.bmp");
    std::error_code ec;
    // Removes any earlier file first, so `exists` reports what this call made. The error code
    // keeps a missing file from throwing.
    fs::remove(path, ec);
    FileResult r{kv::fingerImageRecordToFile(path.c_str(), record.data()), fs::exists(path), {}};
    if (r.exists) r.bytes = kvtest::readFileBytes(path);
    return r;
}

// Only the first three bytes must read "FIR". The stored code, byte 3 and a version byte are
// changed, yet the image still comes back unchanged at the header's 256 x 304.
TEST(FingerImageRecordToFile, WritesTheImageOfAnyRecordStartingWithFIR) {
    kvtest::TempDir dir;
    const auto image = patternImage(kv::kRecordImageBytes, 4);
    std::vector<uint8_t> record(kv::kRecordBytes);
    kv::buildFingerImageRecord(image.data(), record.data());
    record[kv::kRecordMacOffset + 3] ^= 0x40;  // a wrong code is not looked at
    record[3] = 'x';                           // nor byte 3 or the version
    record[5] = '9';

    const FileResult r = toFile(dir, record);
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(r.exists);
    std::vector<uint8_t> back(kv::kRecordImageBytes);
    int32_t width = 0, height = 0;
    ASSERT_EQ(kv::readBmp(dir.file("record.bmp").c_str(), back.data(), &width, &height), 0);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 304);
    EXPECT_EQ(back, image);
}

// Any other first three bytes give -2 and leave no file, including a change of case, of one
// letter, or a zero byte.
TEST(FingerImageRecordToFile, OtherRecordsGiveMinusTwoAndNoFile) {
    kvtest::TempDir dir;
    std::vector<uint8_t> record(kv::kRecordBytes, 0);
    kv::WriteFingerImageHeader(record.data(), 500, 256, 304);
    for (const char* start : {"FIS", "FIr", "FAR", "XIR", "fir", "FI\0"}) {
        auto other = record;
        std::memcpy(other.data(), start, 3);
        const FileResult r = toFile(dir, other);
        EXPECT_EQ(r.status, -2) << start;
        EXPECT_FALSE(r.exists) << start;
    }
}

// A 128 x 100 header over a full-size record gives a file of 1078 bytes of BMP headers and
// 256-entry palette (14 + 40 + 1024) plus 12800 pixel bytes. Width and height sit at file offsets
// 18 and 22. Rows are stored bottom-up, so record row 0 becomes file row 99.
TEST(FingerImageRecordToFile, UsesTheHeadersDimensions) {
    kvtest::TempDir dir;
    std::vector<uint8_t> record = patternImage(kv::kRecordBytes, 5);
    kv::WriteFingerImageHeader(record.data(), 500, 128, 100);
    const FileResult r = toFile(dir, record);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.bytes.size(), 1078u + 12800u);
    EXPECT_EQ(r.bytes[18], 128);
    EXPECT_EQ(r.bytes[22], 100);
    for (int row = 0; row < 100; ++row)
        ASSERT_TRUE(std::equal(record.begin() + 46 + row * 128, record.begin() + 46 + (row + 1) * 128,
                               r.bytes.begin() + 1078 + (99 - row) * 128))
            << row;
}

TEST(FingerImageRecordToFile, DimensionsBeyondTheRecordsImageAreRefused) {
    kvtest::TempDir dir;
    std::vector<uint8_t> record = patternImage(kv::kRecordBytes, 6);
    // A pixel count above 256 * 304 = 77824 is refused with -1 and no file, for example 257 x 304
    // = 78128. Any count up to 77824 is written, 304 x 256 and 65535 x 1 included. A zero width or
    // height gives a file of the 1078 header bytes alone.
    const struct { int width, height; int32_t status; size_t fileBytes; } cases[] = {
        {256, 305, -1, 0},   {257, 304, -1, 0},       {65535, 65535, -1, 0}, {65535, 2, -1, 0},
        {304, 256, 0, 78902}, {65535, 1, 0, 66613},  {1, 65535, 0, 66613},
        {0, 304, 0, 1078},    {256, 0, 0, 1078},      {0, 0, 0, 1078}};
    for (const auto& c : cases) {
        kv::WriteFingerImageHeader(record.data(), 500, c.width, c.height);
        const FileResult r = toFile(dir, record);
        EXPECT_EQ(r.status, c.status) << c.width << " x " << c.height;
        EXPECT_EQ(r.exists, c.status == 0) << c.width << " x " << c.height;
        EXPECT_EQ(r.bytes.size(), c.fileBytes) << c.width << " x " << c.height;
    }
}

// A path inside a directory that does not exist gives -1.
TEST(FingerImageRecordToFile, UncreatableFileGivesMinusOne) {
    kvtest::TempDir dir;
    std::vector<uint8_t> record(kv::kRecordBytes, 0);
    kv::WriteFingerImageHeader(record.data(), 500, 256, 304);
    EXPECT_EQ(kv::fingerImageRecordToFile(dir.file("missing/record.bmp").c_str(), record.data()), -1);
}

}  // namespace
