#include "portable_math.h"

#include <cmath>

namespace kvsynth {

namespace {

// pi / 2 in two parts, so that x - k * pi / 2 loses little for the angles
// the generator uses (a few turns at most).
constexpr double kHalfPiHigh = 1.57079632673412561417;
constexpr double kHalfPiLow = 6.07710050650619224932e-11;
constexpr double kTwoOverPi = 0.63661977236758134308;

// Taylor series on |r| <= pi / 4, accurate to about 1e-16.
double sinKernel(double r) {
    const double r2 = r * r;
    return r * (1.0 + r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 +
               r2 * (-1.0 / 39916800 + r2 * (1.0 / 6227020800.0)))))));
}

double cosKernel(double r) {
    const double r2 = r * r;
    return 1.0 + r2 * (-1.0 / 2 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 +
           r2 * (-1.0 / 3628800 + r2 * (1.0 / 479001600 + r2 * (-1.0 / 87178291200.0)))))));
}

// x reduced to r in -pi/4..pi/4 with x = quadrant * pi / 2 + r.
double reduceQuarterTurns(double x, int& quadrant) {
    const double k = std::floor(x * kTwoOverPi + 0.5);  // floor is exact
    quadrant = static_cast<int>(static_cast<long long>(k) & 3);
    return (x - k * kHalfPiHigh) - k * kHalfPiLow;
}

// atan on 0..1: reduced about tan(pi / 8) steps to |t| <= tan(pi / 16), then
// the alternating series.
double atanUnit(double t) {
    constexpr double kTanEighth = 0.41421356237309504880;  // tan(pi / 8)
    double offset = 0;
    if (t > kTanEighth) {  // atan t = pi / 4 + atan((t - 1) / (t + 1))
        t = (t - 1) / (t + 1);
        offset = kPi / 4;
    }
    // |t| <= tan(pi / 8); halve once more: atan t = 2 atan(t / (1 + sqrt(1 + t^2))).
    const double h = t / (1 + std::sqrt(1 + t * t));
    const double h2 = h * h;
    double sum = 0;
    for (int k = 21; k >= 1; k -= 2) sum = 1.0 / k - h2 * sum;
    return offset + 2 * h * sum;
}

}  // namespace

double portableSin(double x) {
    int q = 0;
    const double r = reduceQuarterTurns(x, q);
    switch (q) {
        case 0: return sinKernel(r);
        case 1: return cosKernel(r);
        case 2: return -sinKernel(r);
        default: return -cosKernel(r);
    }
}

double portableCos(double x) {
    int q = 0;
    const double r = reduceQuarterTurns(x, q);
    switch (q) {
        case 0: return cosKernel(r);
        case 1: return -sinKernel(r);
        case 2: return -cosKernel(r);
        default: return sinKernel(r);
    }
}

double portableAtan2(double y, double x) {
    const double ax = std::fabs(x);
    const double ay = std::fabs(y);
    if (ax == 0 && ay == 0) return 0;
    double a = ay <= ax ? atanUnit(ay / ax) : kPi / 2 - atanUnit(ax / ay);
    if (x < 0) a = kPi - a;
    return y < 0 ? -a : a;
}

double portableExp(double x) {
    if (x < -700) return 0;
    if (x > 700) x = 700;
    constexpr double kLn2 = 0.69314718055994530942;
    const double k = std::floor(x / kLn2 + 0.5);
    const double r = x - k * kLn2;  // |r| <= ln 2 / 2
    double sum = 1;
    for (int n = 18; n >= 1; --n) sum = 1 + r * sum / n;
    return std::ldexp(sum, static_cast<int>(k));  // exact
}

}  // namespace kvsynth
