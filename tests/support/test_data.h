// Where the tests find their inputs, and small loaders for them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kvtest {

// ../shared/data beside the project, or an empty string when it is absent
// (a fresh clone outside CI): tests that need it then skip.
std::string dataDir();

// Committed fixtures under tests/fixtures.
std::string fixtureDir();

// Every 256 x 304 PGM of the data folder, sorted by path; empty when absent.
std::vector<std::string> capturedImagePaths();

// A binary PGM (P5) of any size, or nothing when it cannot be read.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};
std::optional<GreyImage> readPgm(const std::string& path);

std::vector<uint8_t> readFileBytes(const std::string& path);
// The file as text, empty when it cannot be read (a log that is not there yet).
std::string readFileText(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace kvtest

#define KV_SKIP_WITHOUT_DATA()                                                        \
    do {                                                                               \
        if (kvtest::dataDir().empty())                                                 \
            GTEST_SKIP() << "fingerprint images not found at " KV_TEST_DATA_DIR       \
                            " (../shared/data beside the project); skipping";          \
    } while (0)
