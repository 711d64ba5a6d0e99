#include "support/synthetic_finger.h"

#include "algorithm/features/geometry.h"

namespace kvtest {

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 304;

// Grey level across one ridge period of 9 pixels: dark ridge, light valley.
constexpr uint8_t kProfile[9] = {40, 60, 110, 170, 210, 210, 170, 110, 60};

struct Dislocation {
    int x;
    int y;
    int sign;
};

constexpr Dislocation kDislocations[] = {
    {70, 80, 1},   {180, 90, -1},  {100, 200, 1},  {160, 230, -1}, {60, 160, -1},
    {200, 170, 1}, {128, 60, 1},   {128, 250, -1}, {90, 120, 1},   {170, 130, -1},
    {80, 240, -1}, {190, 220, 1},  {110, 40, -1},  {150, 275, 1}};

}  // namespace

std::vector<uint8_t> syntheticFingerprint() {
    std::vector<uint8_t> image(kWidth * kHeight, 255);
    const int cx = 128;
    const int cy = 150;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The finger: an ellipse of half-axes 100 x 130.
            const int ex = (x - cx) * 130;
            const int ey = (y - cy) * 100;
            if (ex * ex + ey * ey > 130 * 100 * 130 * 100) continue;
            // Ridges: level lines of the sum of the distances to two foci.
            const int d1 = kv::intSqrt((x - cx) * (x - cx) + (y - cy + 25) * (y - cy + 25));
            const int d2 = kv::intSqrt((x - cx) * (x - cx) + (y - cy - 25) * (y - cy - 25));
            // Phase in tenths of a pixel; one ridge period is 90. Each
            // dislocation point adds one period per turn around it, which
            // starts an extra ridge there: a ridge ending facing a
            // bifurcation.
            int phase = 5 * (d1 + d2) + 90 * 100;
            for (const Dislocation& d : kDislocations)
                phase += d.sign * kv::directionBetween(d.x, d.y, x, y) / 4;
            const uint8_t value = kProfile[(phase / 10) % 9];
            image[y * kWidth + x] = value;
        }
    }
    return image;
}

}  // namespace kvtest
