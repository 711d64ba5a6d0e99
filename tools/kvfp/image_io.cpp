/*
 * Reads whole files into memory and writes raw bytes, PGM and PNG files, reporting every failure
 * as a ToolError that names the file. A captured image is taken from a binary PGM or from a raw
 * file of exactly 77824 bytes, and only the pixel bytes are returned. For a PGM,
 * parseCapturedImage checks the type, then uses readPgmHeader for the fields, then checks the
 * maximum value, the size and the length, in that order. Grey and RGB PNGs share one row writer
 * that differs only in colour type and bytes per pixel.
 */
#include "image_io.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace kvfp {

namespace {

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 304;
// 256 x 304 = 77824, the pixel count and byte count of one captured image.
constexpr std::size_t kRawBytes = static_cast<std::size_t>(kWidth) * kHeight;

// A fixed ASCII set, so the result does not depend on the locale.
bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The header of a binary PGM: width, height and maximum value, and the offset
// of the first pixel. Comments (# to the end of the line) may stand between
// the fields.
struct PgmHeader {
    int64_t width = 0;
    int64_t height = 0;
    int64_t maxValue = 0;
    std::size_t dataOffset = 0;
};

// Parsing starts at offset 2 because the caller has already checked the two-byte magic. Each field
// skips white space and whole # comment lines, then reads decimal digits. Stopping above 1000000
// keeps a long digit run from overflowing the 64-bit value.
PgmHeader readPgmHeader(const std::vector<uint8_t>& bytes, const std::string& name) {
    std::size_t pos = 2;
    auto number = [&](const char* what) {
        while (pos < bytes.size() && (isSpace(bytes[pos]) || bytes[pos] == '#')) {
            if (bytes[pos] == '#')
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            else
                ++pos;
        }
        if (pos >= bytes.size() || bytes[pos] < '0' || bytes[pos] > '9')
            throw ToolError(name + ": not a valid PGM file (the header has no " + what + ")");
        int64_t value = 0;
        while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9') {
            value = value * 10 + (bytes[pos++] - '0');
            if (value > 1000000) throw ToolError(name + ": not a valid PGM file (" + what + " out of range)");
        }
        return value;
    };
    PgmHeader header;
    header.width = number("width");
    header.height = number("height");
    header.maxValue = number("maximum value");
    if (pos >= bytes.size() || !isSpace(bytes[pos]))
        throw ToolError(name + ": not a valid PGM file (no white space after the header)");
    // Exactly one white-space byte ends the header, so pixel bytes equal to a space or newline are
    // not swallowed. For "P5\n256 304\n255\n", pos stops on the final newline at 14 and pixels
    // start at 15.
    header.dataOffset = pos + 1;
    return header;
}

// The fclose deleter closes the file on every path out, including exceptions.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> openForWriting(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) throw ToolError("cannot write " + path);
    return file;
}

void writePngRows(const std::string& path, int32_t width, int32_t height, int colourType, int channels,
                  const uint8_t* pixels) {
    auto file = openForWriting(path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) throw ToolError("cannot write " + path + " (PNG library)");
    png_infop info = png_create_info_struct(png);
    // libpng's error handler returns here with a non-zero value when any later png_* call fails.
    // The structs are then freed and the failure becomes a ToolError.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        throw ToolError("cannot write " + path + " (PNG library)");
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y)
        png_write_row(png, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * channels);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The flush surfaces write errors still buffered in the FILE. The deleter then closes it.
    if (std::fflush(file.get()) != 0) throw ToolError("cannot write " + path);
}

}  // namespace

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError(path + ": no such file, or it cannot be read");
    // The extra parentheses keep the first argument from being read as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to the end sets the end-of-file state normally, so only badbit counts as a read
    // error.
    if (in.bad()) throw ToolError(path + ": read error");
    return bytes;
}

void writeFile(const std::string& path, const uint8_t* bytes, std::size_t count) {
    // trunc replaces any earlier contents. The stream is checked after close, so a failed final
    // flush is also reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    out.close();
    if (!out) throw ToolError("cannot write " + path);
}

void writeTextFile(const std::string& path, const std::string& text) {
    writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool looksLikeImage(const std::vector<uint8_t>& bytes) {
    // Any P1..P6 magic counts, not only P5. Other netpbm files then reach parseCapturedImage and
    // get its specific error instead of being read as template text.
    const bool pgm = bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' && isSpace(bytes[2]);
    return pgm || bytes.size() == kRawBytes;
}

std::vector<uint8_t> parseCapturedImage(const std::vector<uint8_t>& bytes, const std::string& name) {
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6') {
        if (bytes[1] != '5')
            throw ToolError(name + ": a P" + std::string(1, static_cast<char>(bytes[1])) +
                            " file; only binary grey PGM (P5) images are read");
        const PgmHeader header = readPgmHeader(bytes, name);
        if (header.maxValue != 255)
            throw ToolError(name + ": PGM maximum value " + std::to_string(header.maxValue) +
                            "; only 8-bit images (255) are read");
        if (header.width != kWidth || header.height != kHeight)
            throw ToolError(name + ": the image is " + std::to_string(header.width) + " x " +
                            std::to_string(header.height) + " pixels; a captured image is 256 x 304");
        // dataOffset never exceeds the file size, so the subtraction in the message cannot wrap.
        // Bytes after the 77824 pixels are ignored.
        if (bytes.size() < header.dataOffset + kRawBytes)
            throw ToolError(name + ": the PGM file is cut short (" +
                            std::to_string(bytes.size() - header.dataOffset) + " of 77824 pixel bytes)");
        return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(header.dataOffset),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(header.dataOffset + kRawBytes));
    }
    // Any file of exactly 77824 bytes without a netpbm magic is taken as raw pixels unchanged.
    if (bytes.size() == kRawBytes) return bytes;
    throw ToolError(name + ": neither a binary PGM (P5) image nor a raw 256 x 304 image of 77824 bytes (the file holds " +
                    std::to_string(bytes.size()) + " bytes)");
}

std::vector<uint8_t> readCapturedImage(const std::string& path) { return parseCapturedImage(readFile(path), path); }

void writePgm(const std::string& path, const GreyImage& image) {
    // The header always declares maximum value 255. For 256 x 304 it is 15 bytes, matching what
    // readPgmHeader expects back.
    std::string header = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.end());
    writeFile(path, bytes.data(), bytes.size());
}

void writePng(const std::string& path, const GreyImage& image) {
    writePngRows(path, image.width, image.height, PNG_COLOR_TYPE_GRAY, 1, image.pixels.data());
}

void writePng(const std::string& path, const RgbImage& image) {
    writePngRows(path, image.width, image.height, PNG_COLOR_TYPE_RGB, 3, image.pixels.data());
}

}  // namespace kvfp
