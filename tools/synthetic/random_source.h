// The generator's randomness: a small integer generator whose sequence is the
// same on every platform, seeded from the user's seed and what is drawn
// (which finger, which impression, which feature), and smooth random fields
// built from it.
#pragma once

#include <cstdint>
#include <vector>

namespace kvsynth {

// One seed for one purpose: the user's seed mixed with up to three numbers
// (finger, impression, a tag for what is drawn), so that drawing one thing
// more or less never shifts the random numbers of another.
uint64_t deriveSeed(uint64_t seed, uint64_t a, uint64_t b = 0, uint64_t c = 0);

// SplitMix64: 64 bits of state, good enough statistics for drawing shapes.
class RandomSource {
public:
    explicit RandomSource(uint64_t seed) : state_(seed) {}
    uint64_t next();
    // Uniform in [0, 1), from the top 53 bits.
    double uniform();
    double uniform(double low, double high) { return low + (high - low) * uniform(); }
    // Uniform in 0..n-1.
    int32_t below(int32_t n);
    // Roughly normal with mean 0 and deviation 1: the sum of four uniforms,
    // scaled (bounded by +-3.46, which is what a shape parameter wants).
    double normal();
    bool chance(double probability) { return uniform() < probability; }

private:
    uint64_t state_;
};

// A smooth random field over width x height pixels: random values on a
// coarse lattice of the given spacing, joined by smooth (cubic Hermite)
// interpolation. Values lie in -1..1.
class SmoothNoise {
public:
    SmoothNoise(uint64_t seed, int32_t width, int32_t height, double spacing);
    double at(double x, double y) const;

private:
    double lattice(int32_t i, int32_t j) const {
        i = i < 0 ? 0 : (i >= columns_ ? columns_ - 1 : i);
        j = j < 0 ? 0 : (j >= rows_ ? rows_ - 1 : j);
        return values_[static_cast<std::size_t>(j) * columns_ + i];
    }
    int32_t columns_;
    int32_t rows_;
    double spacing_;
    std::vector<double> values_;
};

}  // namespace kvsynth
