// The Base64, BMP and record exports as an application reaches them: the
// library loaded at run time, exports found by their plain names and called
// through standard-call function pointers, also from several threads at once.
#include "kvoptical.h"
#include "support/shared_library.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Base64EncodeFn = int(KV_STDCALL*)(const unsigned char*, unsigned int, unsigned char*, unsigned int);
using Base64DecodeFn = int(KV_STDCALL*)(const unsigned char*, unsigned int, unsigned char*);
using SaveBmpFn = int(KV_STDCALL*)(const char*, const unsigned char*, int, int);
using ReadBmpFn = int(KV_STDCALL*)(const char*, unsigned char*, int*, int*);
using IsoImageToFileFn = int(KV_STDCALL*)(const char*, const unsigned char*);

// The header of a record for a 256 x 304 image: only "FIR" and the
// dimensions at 41..44 matter to kvISOImageToFile.
std::vector<unsigned char> recordAround(const std::vector<unsigned char>& image) {
    // The record is zero-filled apart from the identifier, the dimensions and the pixels, and
    // memcpy assumes KV_ISO_RECORD_BYTES leaves room for 46 header bytes plus the image.
    std::vector<unsigned char> record(KV_ISO_RECORD_BYTES, 0);
    // The literal is split so that the \0 escape ends before the following digits; joined, "\0010"
    // would be read as one octal escape. Together the pieces give exactly 8 bytes, the last being
    // the terminator.
    std::memcpy(record.data(), "FIR\0" "010", 8);
    // The dimensions are big-endian: 0x01,0x00 at 41..42 is 256 and 0x01,0x30 at 43..44 is 304.
    record[41] = 0x01;
    record[42] = 0x00;
    record[43] = 0x01;
    record[44] = 0x30;
    std::memcpy(record.data() + 46, image.data(), image.size());
    return record;
}

// Each test gets its own library object; SetUp resolves the five exports by plain name, and a
// fatal failure there keeps the test body from running with a null pointer.
class RecordExports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.loaded()) << KV_SHARED_LIBRARY_PATH;
        encode = library.function<Base64EncodeFn>("kvBase64Encode");
        decode = library.function<Base64DecodeFn>("kvBase64Decode");
        saveBmp = library.function<SaveBmpFn>("kvSaveBMP");
        readBmp = library.function<ReadBmpFn>("kvReadBMP");
        isoImageToFile = library.function<IsoImageToFileFn>("kvISOImageToFile");
        ASSERT_NE(encode, nullptr);
        ASSERT_NE(decode, nullptr);
        ASSERT_NE(saveBmp, nullptr);
        ASSERT_NE(readBmp, nullptr);
        ASSERT_NE(isoImageToFile, nullptr);
    }

    // Declared first, so it is built before SetUp runs and lives as long as the pointers taken
    // from it.
    kvtest::SharedLibrary library;
    Base64EncodeFn encode = nullptr;
    Base64DecodeFn decode = nullptr;
    SaveBmpFn saveBmp = nullptr;
    ReadBmpFn readBmp = nullptr;
    IsoImageToFileFn isoImageToFile = nullptr;
};

TEST_F(RecordExports, Base64ThroughTheLoadedLibrary) {
    unsigned char text[8];
    // The 0xEE filling marks bytes the call must not write; text[4] staying 0xEE shows the encoder
    // wrote exactly the 4 characters it returned.
    std::memset(text, 0xEE, sizeof text);
    EXPECT_EQ(encode(reinterpret_cast<const unsigned char*>("abc"), 3, text, 4), 4);
    EXPECT_EQ(std::memcmp(text, "YWJj", 4), 0);
    EXPECT_EQ(text[4], 0xEE);
    // Four bytes need eight characters, and with room for only seven the call returns 0.
    EXPECT_EQ(encode(reinterpret_cast<const unsigned char*>("abcd"), 4, text, 7), 0);

    unsigned char bytes[4];
    std::memset(bytes, 0xEE, sizeof bytes);
    // Only one byte comes back, and bytes[1] keeping 0xEE shows nothing beyond it was written.
    EXPECT_EQ(decode(reinterpret_cast<const unsigned char*>("YQ=x"), 4, bytes), 1);
    EXPECT_EQ(bytes[0], 'a');
    EXPECT_EQ(bytes[1], 0xEE);
    // A space inside the text and a length that is not a multiple of four each give 0.
    EXPECT_EQ(decode(reinterpret_cast<const unsigned char*>("YW J"), 4, bytes), 0);
    EXPECT_EQ(decode(reinterpret_cast<const unsigned char*>("YWJ"), 3, bytes), 0);
}

TEST_F(RecordExports, BmpAndRecordFilesThroughTheLoadedLibrary) {
    kvtest::TempDir dir;
    std::vector<unsigned char> image(KV_IMAGE_BYTES);
    // Since 256 is not a multiple of 253, the pattern shifts from row to row, so swapped or
    // flipped rows would not read back equal.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i % 253);

    const std::string bmp = dir.file("image.bmp");
    ASSERT_EQ(saveBmp(bmp.c_str(), image.data(), KV_IMAGE_WIDTH, KV_IMAGE_HEIGHT), 0);
    std::vector<unsigned char> back(KV_IMAGE_BYTES, 0);
    int width = 0, height = 0;
    ASSERT_EQ(readBmp(bmp.c_str(), back.data(), &width, &height), 0);
    EXPECT_EQ(width, KV_IMAGE_WIDTH);
    EXPECT_EQ(height, KV_IMAGE_HEIGHT);
    EXPECT_EQ(back, image);

    // A file claiming more rows than the caller's image holds is refused.
    image[0] = 0;
    // Saving a single row keeps the file small; its height field is then patched to 305, one row
    // more than back holds.
    ASSERT_EQ(saveBmp(bmp.c_str(), image.data(), KV_IMAGE_WIDTH, 1), 0);
    std::vector<unsigned char> bytes = kvtest::readFileBytes(bmp);
    // Offsets 22 and 23 are the low bytes of the little-endian height in the BMP header.
    bytes[22] = 0x31;  // height 305 (0x131)
    bytes[23] = 0x01;
    {
        std::FILE* f = std::fopen(bmp.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Setting both to 7 shows that a refused read leaves the caller's width and height untouched.
    width = height = 7;
    EXPECT_EQ(readBmp(bmp.c_str(), back.data(), &width, &height), -1);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 7);
    EXPECT_EQ(readBmp(dir.file("missing.bmp").c_str(), back.data(), &width, &height), -1);

    auto record = recordAround(image);
    const std::string fromRecord = dir.file("record.bmp");
    // The record is turned into a BMP whose pixels must equal the image placed at offset 46.
    ASSERT_EQ(isoImageToFile(fromRecord.c_str(), record.data()), 0);
    ASSERT_EQ(readBmp(fromRecord.c_str(), back.data(), &width, &height), 0);
    EXPECT_EQ(back, image);

    // Breaking the identifier gives KV_ERR_NOT_A_RECORD, and no output file may be created.
    record[2] = 'S';
    const std::string rejected = dir.file("rejected.bmp");
    EXPECT_EQ(isoImageToFile(rejected.c_str(), record.data()), KV_ERR_NOT_A_RECORD);
    EXPECT_FALSE(std::filesystem::exists(rejected));
    // Restoring 'R' makes the next refusal depend on the 305-row height alone, which gives -1
    // instead.
    record[2] = 'R';
    record[44] = 0x31;  // 256 x 305
    EXPECT_EQ(isoImageToFile(rejected.c_str(), record.data()), -1);
    EXPECT_FALSE(std::filesystem::exists(rejected));
}

// The 32-bit DLL check runs on one thread only (see tests/CMakeLists.txt).
#ifndef KV_SINGLE_THREADED_CHECK
TEST_F(RecordExports, CallsFromSeveralThreadsAtOnceKeepToTheirOwnData) {
    // Each thread uses its own seed, buffers and file names and writes only its own slot of
    // failures, so the only shared objects are the library and the directory.
    kvtest::TempDir dir;
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(t) * 7919u + 1u);
            std::string& failure = failures[t];
            std::vector<unsigned char> data(KV_TEMPLATE_BYTES), decoded(KV_TEMPLATE_BYTES);
            std::vector<unsigned char> text(KV_TEMPLATE_BASE64_CHARS);
            std::vector<unsigned char> image(KV_IMAGE_BYTES), back(KV_IMAGE_BYTES);
            const std::string bmp = dir.file("thread" + std::to_string(t) + ".bmp");
            const std::string fromRecord = dir.file("record" + std::to_string(t) + ".bmp");
            // The loop stops at a thread's first failure, so the stored message names the round
            // where it happened.
            for (int round = 0; round < kRounds && failure.empty(); ++round) {
                for (auto& b : data) b = static_cast<unsigned char>(random());
                // The text buffer holds exactly KV_TEMPLATE_BASE64_CHARS with no terminator, so
                // encode must return exactly that count.
                if (encode(data.data(), KV_TEMPLATE_BYTES, text.data(), KV_TEMPLATE_BASE64_CHARS) !=
                    KV_TEMPLATE_BASE64_CHARS)
                    failure = "encode";
                else if (decode(text.data(), KV_TEMPLATE_BASE64_CHARS, decoded.data()) != KV_TEMPLATE_BYTES ||
                         decoded != data)
                    failure = "decode";

                const unsigned char shade = static_cast<unsigned char>(random());
                // The factor t + 3 gives each thread a different pattern, so a file or buffer
                // mixed up between threads would not compare equal.
                for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * (t + 3) + shade);
                int width = 0, height = 0;
                if (saveBmp(bmp.c_str(), image.data(), KV_IMAGE_WIDTH, KV_IMAGE_HEIGHT) != 0 ||
                    readBmp(bmp.c_str(), back.data(), &width, &height) != 0 || width != KV_IMAGE_WIDTH ||
                    height != KV_IMAGE_HEIGHT || back != image)
                    failure = "bmp round " + std::to_string(round);

                const auto record = recordAround(image);
                // Clearing back keeps the BMP step's copy of the image from hiding a record
                // conversion that writes nothing.
                std::fill(back.begin(), back.end(), 0);
                if (isoImageToFile(fromRecord.c_str(), record.data()) != 0 ||
                    readBmp(fromRecord.c_str(), back.data(), &width, &height) != 0 || back != image)
                    failure = "record round " + std::to_string(round);
            }
        });
    }
    // All threads are joined before failures is read.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}
#endif

// These are the 32-bit standard-call decorations, where the number after @ is the bytes of
// arguments: 16 for four 4-byte arguments, 8 for two; neither form, with or without the leading
// underscore, may resolve.
TEST_F(RecordExports, DecoratedNamesAreNotExported) {
    EXPECT_EQ(library.symbol("_kvBase64Encode@16"), nullptr);
    EXPECT_EQ(library.symbol("kvSaveBMP@16"), nullptr);
    EXPECT_EQ(library.symbol("_kvISOImageToFile@8"), nullptr);
}

}  // namespace
