/*
 * Checks how an 8-bit image is saved as a BMP file and read back. On saving, the file has a fixed
 * 1078-byte header and palette, the rows come bottom first and no row is padded. On reading, the
 * reader handles missing, short, top-down and oversized files. readInto gives the reader a buffer
 * of kImage bytes pre-filled with a marker byte, plus width and height set to marker values, so
 * each test can tell exactly which outputs the reader wrote.
 */
#include "records/bmp_file.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <numeric>
#include <vector>

namespace {

// kImage is 256 × 304 = 77824 bytes, the size of the buffer readInto hands the reader. The refused
// and accepted cases below sit on either side of this product, for example 77824 × 1 against 77825
// × 1.
constexpr int kW = 256, kH = 304, kImage = kW * kH;

std::vector<uint8_t> patternImage(int width, int height, uint32_t seed = 0) {
    std::vector<uint8_t> image(static_cast<size_t>(width) * height);
    // Since 7 × 256 ≡ 0 (mod 256), i * 7 alone would repeat every 256-byte row. The i / 251 term
    // shifts later rows: index 256 gives 1792 + 1 = 1793, which is 1 as a byte, so row 1 starts at
    // 1 instead of 0 and a swapped row order shows.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 251 + seed);
    return image;
}

// The top byte is cast to uint32_t before the shift by 24, because a promoted int holding 0xFF
// shifted left by 24 would overflow.
uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// A file of the reader's layout with any width and height and the given pixel bytes.
void writeRawBmp(const std::string& path, int32_t width, int32_t height, const std::vector<uint8_t>& pixels,
                 uint16_t bitsPerPixel = 8) {
    // The header stays zero-filled up to the pixel offset, so the size fields, the unset header
    // fields and the whole palette are zeros. Only the fields the reader's layout names are filled
    // in after this.
    std::vector<uint8_t> bytes(kv::kBmpPixelOffset, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(10, kv::kBmpPixelOffset);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    bytes[26] = 1;
    // Only the low byte of the bit count is written, which is enough for the values used here (8
    // and 24).
    bytes[28] = static_cast<uint8_t>(bitsPerPixel);
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A fatal assertion in this void helper returns from the helper only; the calling test goes on
    // and fails on the read that follows.
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

struct ReadResult {
    int32_t status;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> image;
};

// Every read gets a buffer of kImage bytes, whatever size the file claims. The impossible width
// and height of -12345 and -54321 show whether the reader assigned them.
ReadResult readInto(const std::string& path, uint8_t fill = 0x5A) {
    ReadResult r{0, -12345, -54321, std::vector<uint8_t>(kImage, fill)};
    r.status = kv::readBmp(path.c_str(), r.image.data(), &r.width, &r.height);
    return r;
}

TEST(BmpFile, SavedImageHasTheFixedLayoutAndReadsBack) {
    kvtest::TempDir dir;
    const std::string path = dir.file("image.bmp");
    const auto image = patternImage(kW, kH);
    ASSERT_EQ(kv::saveBmp(path.c_str(), image.data(), kW, kH), 0);

    const auto file = kvtest::readFileBytes(path);
    // 78902 bytes is the 1078-byte header and palette plus 77824 pixel bytes, with no padding.
    ASSERT_EQ(file.size(), 78902u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(le32(file, 2), 0u);
    EXPECT_EQ(le32(file, 6), 0u);
    EXPECT_EQ(le32(file, 10), 1078u);
    EXPECT_EQ(le32(file, 14), 40u);
    EXPECT_EQ(le32(file, 18), 256u);
    EXPECT_EQ(le32(file, 22), 304u);
    EXPECT_EQ(file[26] | file[27] << 8, 1);
    EXPECT_EQ(file[28] | file[29] << 8, 8);
    for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(le32(file, at), 0u) << at;
    // Palette entry i is i × 0x010101: blue, green and red all equal i, and the fourth byte is
    // zero, which gives a grey ramp.
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(le32(file, 54 + 4 * i), i * 0x010101u) << i;
    // Bottom row first, top row last.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + kW, file.end() - kW));
    // The last image row starts right at the pixel offset of 1078.
    EXPECT_TRUE(std::equal(image.end() - kW, image.end(), file.begin() + 1078));

    const ReadResult r = readInto(path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.width, kW);
    EXPECT_EQ(r.height, kH);
    EXPECT_EQ(r.image, image);
}

TEST(BmpFile, RowsAreNotPaddedForOtherWidths) {
    kvtest::TempDir dir;
    const std::string path = dir.file("narrow.bmp");
    const auto image = patternImage(250, 2, 3);
    ASSERT_EQ(kv::saveBmp(path.c_str(), image.data(), 250, 2), 0);
    // 1078 + 250 × 2 = 1578. Rows padded to a multiple of 4 bytes would take 252 bytes each and
    // give 1582.
    EXPECT_EQ(std::filesystem::file_size(path), 1578u);

    const ReadResult r = readInto(path);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.width, 250);
    EXPECT_EQ(r.height, 2);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), r.image.begin()));
    // Index 500 is the first byte past 250 × 2, so it must still hold the fill byte.
    EXPECT_EQ(r.image[500], 0x5A) << "nothing beyond width x height";
}

TEST(BmpFile, SavingWithoutRowsWritesOnlyHeadersAndPalette) {
    kvtest::TempDir dir;
    const auto image = patternImage(4, 4);
    // Each case has a zero or negative width or height. The image has only 16 bytes, so the saver
    // must write no pixel bytes at all, yet it still stores the signed width and height exactly as
    // given.
    const struct { int32_t width, height; } cases[] = {{256, 0}, {256, -304}, {0, 304}, {-256, 304}, {-1, 1}};
    for (const auto& c : cases) {
        const std::string path = dir.file("empty.bmp");
        ASSERT_EQ(kv::saveBmp(path.c_str(), image.data(), c.width, c.height), 0);
        const auto file = kvtest::readFileBytes(path);
        ASSERT_EQ(file.size(), 1078u) << c.width << " x " << c.height;
        EXPECT_EQ(static_cast<int32_t>(le32(file, 18)), c.width);
        EXPECT_EQ(static_cast<int32_t>(le32(file, 22)), c.height);
    }
}

TEST(BmpFile, FilesThatCannotBeOpenedGiveMinusOneAndTouchNothing) {
    kvtest::TempDir dir;
    const std::string missing = dir.file("missing.bmp");
    const ReadResult r = readInto(missing);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.width, -12345);
    EXPECT_EQ(r.height, -54321);
    EXPECT_EQ(r.image, std::vector<uint8_t>(kImage, 0x5A));

    const auto image = patternImage(kW, kH);
    // Both a path inside a directory that does not exist and a path that names a directory make
    // the open fail, so saving returns -1.
    EXPECT_EQ(kv::saveBmp(dir.file("no-such-folder/image.bmp").c_str(), image.data(), kW, kH), -1);
    EXPECT_EQ(kv::saveBmp(dir.path().string().c_str(), image.data(), kW, kH), -1) << "a folder is not a file";
}

TEST(BmpFile, TopDownFileStoresItsNegativeHeightAndReadsNoPixels) {
    kvtest::TempDir dir;
    const std::string path = dir.file("top-down.bmp");
    // A negative height marks the rows as top-down. The reader reports the height as stored but
    // copies no pixels, so the buffer keeps its fill.
    writeRawBmp(path, 256, -304, patternImage(kW, kH));
    const ReadResult r = readInto(path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.width, 256);
    EXPECT_EQ(r.height, -304);
    EXPECT_EQ(r.image, std::vector<uint8_t>(kImage, 0x5A));
}

TEST(BmpFile, ReaderTakesWhateverLiesFromOffset1078) {
    // A 24-bit file is not recognised as such: its bytes are read as 8-bit rows.
    kvtest::TempDir dir;
    const std::string path = dir.file("colour.bmp");
    std::vector<uint8_t> pixels(24);
    std::iota(pixels.begin(), pixels.end(), uint8_t{1});
    // The file says 24 bits per pixel, but the reader ignores this: 24 bytes at width 12 become
    // two 8-bit rows.
    writeRawBmp(path, 12, 2, pixels, 24);
    const ReadResult r = readInto(path);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.width, 12);
    EXPECT_EQ(r.height, 2);
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(r.image[x], pixels[12 + x]) << "top row comes last in the file";
        EXPECT_EQ(r.image[12 + x], pixels[x]);
    }
}

TEST(BmpFile, ShortFilesLeaveUnreachedBytesAsTheyWere) {
    kvtest::TempDir dir;
    const std::string path = dir.file("short.bmp");
    // The file's first row is image row kH - 1, which takes 256 bytes. The remaining 44 bytes land
    // in the first 44 columns of row kH - 2.
    std::vector<uint8_t> pixels(300, 0x11);  // the bottom row and 44 bytes of the next
    writeRawBmp(path, kW, kH, pixels);
    const ReadResult r = readInto(path);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.width, kW);
    EXPECT_EQ(r.height, kH);
    for (int i = 0; i < kImage; ++i) {
        const int row = i / kW, x = i % kW;
        // Only the bottom image row and the first 44 bytes of the row above it may hold 0x11;
        // every other byte must keep the fill.
        const bool reached = row == kH - 1 || (row == kH - 2 && x < 44);
        ASSERT_EQ(r.image[i], reached ? 0x11 : 0x5A) << "row " << row << " x " << x;
    }

    // Shorter than the header: the missing header bytes count as zero.
    const std::string stub = dir.file("stub.bmp");
    std::FILE* f = std::fopen(stub.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("BM\0\0\0\0\0\0\0\0\x36\x04\0\0\x28\0\0\0\x10\0", 1, 20, f);
    std::fclose(f);
    const ReadResult s = readInto(stub);
    // The stub is shorter than the header, but it still reads with status 0. Its height comes out
    // as 0, so no pixel is copied.
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.width, 16);
    EXPECT_EQ(s.height, 0);
    EXPECT_EQ(s.image, std::vector<uint8_t>(kImage, 0x5A));
}

TEST(BmpFile, RowsTheFileDoesNotHoldAreNotWaitedFor) {
    // Only the 26 bytes up to the height: a row count of 2^31 - 1 with width 0
    // once kept the reader seeking for minutes; so did many rows of width 1.
    kvtest::TempDir dir;
    const std::string path = dir.file("header-only.bmp");
    // Each file ends right after the height field. Widths of 0, or width 1 with 77824 rows, need
    // no more buffer than kImage bytes, yet the file holds no row; the reader must return at once
    // with status 0 and leave the buffer untouched.
    const struct { int32_t width, height; } cases[] = {{0, 2147483647}, {0, 16777216}, {1, 77824}, {256, 304}};
    for (const auto& c : cases) {
        std::vector<uint8_t> header(26, 0);
        header[0] = 'B';
        header[1] = 'M';
        for (int i = 0; i < 4; ++i) {
            header[18 + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.width) >> (8 * i));
            header[22 + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.height) >> (8 * i));
        }
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(header.data(), 1, header.size(), f);
        std::fclose(f);
        const ReadResult r = readInto(path);
        EXPECT_EQ(r.status, 0) << c.width << " x " << c.height;
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.image, std::vector<uint8_t>(kImage, 0x5A)) << c.width << " x " << c.height;
    }
}

TEST(BmpFile, FilesThatWouldOverrunTheImageBufferAreRefused) {
    kvtest::TempDir dir;
    const std::string path = dir.file("large.bmp");
    // A case is refused when width × height is above 77824, when the 32-bit product wraps, or when
    // the width is negative and the height positive. For example, 305 × 256 = 78080 is over the
    // limit, and 46341² = 2147488281 is larger than 2³¹ - 1. A refused read leaves even the width
    // and height outputs unwritten.
    const struct { int32_t width, height; } refused[] = {
        {256, 305},   {77825, 1},      {1, 77825},          {305, 256},
        {65536, 65536},  // the product wraps to 0 in 32 bits
        {46341, 46341},  // wraps to a negative product
        {0x7FFFFFFF, 0x7FFFFFFF},
        {-256, 304},  {-1, 1},         {-2147483647 - 1, 2}};
    for (const auto& c : refused) {
        writeRawBmp(path, c.width, c.height, std::vector<uint8_t>(4096, 0x33));
        const ReadResult r = readInto(path);
        EXPECT_EQ(r.status, -1) << c.width << " x " << c.height;
        EXPECT_EQ(r.width, -12345);
        EXPECT_EQ(r.height, -54321);
        EXPECT_EQ(r.image, std::vector<uint8_t>(kImage, 0x5A)) << c.width << " x " << c.height;
    }

    const struct { int32_t width, height; } accepted[] = {
        {77824, 1}, {1, 77824}, {304, 256}, {0, 304}, {0, 0}, {-5, 0}, {100000, 0}, {-100000, -100000}, {100000, -3}};
    for (const auto& c : accepted) {
        writeRawBmp(path, c.width, c.height, std::vector<uint8_t>(kImage, 0x33));
        const ReadResult r = readInto(path);
        EXPECT_EQ(r.status, 0) << c.width << " x " << c.height;
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        // Only a positive width and a positive height copy rows. Each such accepted case covers
        // exactly 77824 bytes, so the whole buffer becomes 0x33.
        const bool fills = c.width > 0 && c.height > 0;
        EXPECT_EQ(r.image, std::vector<uint8_t>(kImage, fills ? 0x33 : 0x5A)) << c.width << " x " << c.height;
    }
}

}  // namespace
