/*
 * Finds the data and fixture directories from build-time paths and reads or writes whole files.
 * capturedImagePaths scans each data set one level down for its 256x304 folder. readPgm parses a
 * binary PGM header by hand and accepts only 8-bit images whose pixel data is fully present.
 */
#include "support/test_data.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kvtest {

namespace fs = std::filesystem;

std::string dataDir() {
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception, so an absent data folder gives an empty string.
    return fs::is_directory(KV_TEST_DATA_DIR, ec) ? std::string(KV_TEST_DATA_DIR) : std::string();
}

std::string fixtureDir() { return KV_TEST_FIXTURE_DIR; }

std::vector<std::string> capturedImagePaths() {
    std::vector<std::string> paths;
    const std::string root = dataDir();
    if (root.empty()) return paths;
    std::error_code ec;
    for (const auto& set : fs::directory_iterator(root, ec)) {
        const fs::path folder = set.path() / "256x304";
        if (!fs::is_directory(folder, ec)) continue;
        for (const auto& file : fs::directory_iterator(folder, ec))
            if (file.path().extension() == ".pgm") paths.push_back(file.path().string());
    }
    // directory_iterator order is unspecified, so sorting gives the same list on every run and
    // platform.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as no bytes: callers get an empty vector, not an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::optional<GreyImage> readPgm(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    size_t pos = 0;
    auto skipSpaceAndComments = [&] {
        while (pos < bytes.size()) {
            // A '#' starts a comment that runs to the end of the line; that newline is then
            // skipped as white space.
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            } else if (bytes[pos] == ' ' || bytes[pos] == '\n' || bytes[pos] == '\r' || bytes[pos] == '\t') {
                ++pos;
            } else {
                break;
            }
        }
    };
    auto readNumber = [&](int& value) {
        skipSpaceAndComments();
        if (pos >= bytes.size() || bytes[pos] < '0' || bytes[pos] > '9') return false;
        value = 0;
        // Digits stop being taken once value reaches 100000, which keeps the total within int
        // range.
        while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9' && value < 100000)
            value = value * 10 + (bytes[pos++] - '0');
        return true;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '5') return std::nullopt;
    pos = 2;
    GreyImage image;
    int maxValue = 0;
    if (!readNumber(image.width) || !readNumber(image.height) || !readNumber(maxValue)) return std::nullopt;
    if (maxValue != 255 || image.width <= 0 || image.height <= 0) return std::nullopt;
    // Exactly one byte is skipped, not all white space, because pixel bytes may themselves have
    // space or newline values.
    ++pos;  // the single white-space character after the header
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    // For example, a 256 × 304 image needs 77 824 pixel bytes after the header. A shorter file is
    // rejected, and extra trailing bytes are ignored.
    if (bytes.size() < pos + count) return std::nullopt;
    image.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                        bytes.begin() + static_cast<std::ptrdiff_t>(pos + count));
    return image;
}

}  // namespace kvtest
