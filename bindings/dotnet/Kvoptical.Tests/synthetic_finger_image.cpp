// Writes the images the C# tests put on the simulated sensors, as raw files
// of 256 x 304 bytes: the synthetic finger of the C tests (whose template is
// tests/fixtures/synthetic_finger.tz) and the same finger upside down.
//   synthetic_finger_image DIR  ->  DIR/synthetic_finger.raw, DIR/other_finger.raw
#include "support/synthetic_finger.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

static bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<uint8_t> finger = kvtest::syntheticFingerprint();
    std::vector<uint8_t> other(finger.size());
    for (size_t row = 0; row < 304; ++row)
        std::copy_n(finger.begin() + static_cast<std::ptrdiff_t>((303 - row) * 256), 256,
                    other.begin() + static_cast<std::ptrdiff_t>(row * 256));
    if (!write(folder + "/synthetic_finger.raw", finger) || !write(folder + "/other_finger.raw", other)) {
        std::perror(folder.c_str());
        return 1;
    }
    return 0;
}
