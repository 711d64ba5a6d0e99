// Reading captured images and writing the tool's pictures and files.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvfp {

// A failure the tool reports to its user as it is (missing file, wrong size,
// unwritable folder...).
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct GreyImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // row-major, one byte per pixel
};

struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // row-major, red, green, blue per pixel
};

// The whole file; ToolError when it cannot be read.
std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const uint8_t* bytes, std::size_t count);
void writeTextFile(const std::string& path, const std::string& text);

// Whether the bytes look like an image the tool can read (a PGM header or
// exactly the size of a raw captured image), as opposed to template text.
bool looksLikeImage(const std::vector<uint8_t>& bytes);

// A captured 256 x 304 image from a binary PGM (P5, maximum value 255) or a
// raw file of exactly 77824 bytes. ToolError with the reason otherwise.
std::vector<uint8_t> readCapturedImage(const std::string& path);
std::vector<uint8_t> parseCapturedImage(const std::vector<uint8_t>& bytes, const std::string& name);

void writePgm(const std::string& path, const GreyImage& image);
void writePng(const std::string& path, const GreyImage& image);
void writePng(const std::string& path, const RgbImage& image);

}  // namespace kvfp
