#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kvfuzz {

namespace {

// The scratch files made so far, removed when the program ends.
struct CreatedFiles {
    std::vector<std::string> paths;
    ~CreatedFiles() {
        for (const std::string& path : paths) std::remove(path.c_str());
    }
};

CreatedFiles& createdFiles() {
    static CreatedFiles files;
    return files;
}

}  // namespace

std::string scratchFile(const char* name) {
    // A file rewritten for every input: in memory where the system has a
    // folder for that, since a disk's file system may write each one out.
    std::error_code ec;
    std::filesystem::path dir = std::getenv("TMPDIR") ? std::filesystem::temp_directory_path(ec) : "/dev/shm";
    if (ec || !std::filesystem::is_directory(dir, ec)) dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    const std::string path = (dir / ("kvfuzz-" + std::to_string(getpid()) + "-" + name)).string();
    createdFiles().paths.push_back(path);
    return path;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> tiled(const uint8_t* data, size_t size, size_t bufferSize) {
    std::vector<uint8_t> buffer(bufferSize, 0);
    if (size == 0 || bufferSize == 0) return buffer;
    // The input once, then what is filled so far copied behind itself.
    size_t filled = std::min(size, bufferSize);
    std::memcpy(buffer.data(), data, filled);
    while (filled < bufferSize) {
        const size_t copy = std::min(filled, bufferSize - filled);
        std::memcpy(buffer.data() + filled, buffer.data(), copy);
        filled += copy;
    }
    return buffer;
}

}  // namespace kvfuzz
