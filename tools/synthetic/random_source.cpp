/*
 * Holds the seed mixing, the SplitMix64 step and the lattice noise field. deriveSeed and
 * RandomSource::next both rest on mix64. SmoothNoise fills its lattice from one RandomSource in
 * row order, so its seed alone fixes every lattice value.
 */
#include "random_source.h"

#include "portable_math.h"

#include <cmath>

namespace kvsynth {

namespace {

uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

uint64_t deriveSeed(uint64_t seed, uint64_t a, uint64_t b, uint64_t c) {
    uint64_t h = mix64(seed + 0x9E3779B97F4A7C15ULL);
    h = mix64(h ^ (a + 0x632BE59BD9B4E019ULL));
    h = mix64(h ^ (b + 0x85157AF5ULL));
    return mix64(h ^ (c + 0xD6E8FEB86659FD93ULL));
}

uint64_t RandomSource::next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    return mix64(state_);
}

// Keeps the top 53 bits and scales them by 2^-53, so every result is a multiple of 2^-53 in [0,
// 1).
double RandomSource::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

int32_t RandomSource::below(int32_t n) {
    // An n of 1, 0 or below gives 0; otherwise the top 31 bits are taken modulo n.
    return n <= 1 ? 0 : static_cast<int32_t>((next() >> 33) % static_cast<uint64_t>(n));
}

double RandomSource::normal() {
    // Four uniforms have variance 4/12; scaled to deviation 1.
    const double sum = uniform() + uniform() + uniform() + uniform() - 2.0;
    return sum * 1.7320508075688772;
}

// Each side gets size / spacing + 3 cells because at() shifts by one cell and reads one cell
// further; width 192 with spacing 24 gives 11 columns.
SmoothNoise::SmoothNoise(uint64_t seed, int32_t width, int32_t height, double spacing)
    : columns_(static_cast<int32_t>(width / spacing) + 3),
      rows_(static_cast<int32_t>(height / spacing) + 3),
      spacing_(spacing) {
    RandomSource random(seed);
    values_.resize(static_cast<std::size_t>(columns_) * rows_);
    for (double& v : values_) v = random.uniform(-1.0, 1.0);
}

double SmoothNoise::at(double x, double y) const {
    // The shift by one cell lets x in -spacing..0 still fall inside the lattice; lattice() clamps
    // any index beyond it.
    const double gx = x / spacing_ + 1;
    const double gy = y / spacing_ + 1;
    const double fx = std::floor(gx);
    const double fy = std::floor(gy);
    const int32_t i = static_cast<int32_t>(fx);
    const int32_t j = static_cast<int32_t>(fy);
    const double tx = smoothStep(0, 1, gx - fx);
    const double ty = smoothStep(0, 1, gy - fy);
    const double top = lattice(i, j) + (lattice(i + 1, j) - lattice(i, j)) * tx;
    const double bottom = lattice(i, j + 1) + (lattice(i + 1, j + 1) - lattice(i, j + 1)) * tx;
    return top + (bottom - top) * ty;
}

}  // namespace kvsynth
