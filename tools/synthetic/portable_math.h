// Elementary functions built from IEEE additions, multiplications, divisions
// and square roots only, so that the generator draws the same bytes with
// every compiler and C library: the C library's sin, cos, atan2 and exp may
// round differently from one platform to the next.
#pragma once

namespace kvsynth {

inline constexpr double kPi = 3.14159265358979323846;

double portableSin(double x);
double portableCos(double x);
// The angle of (x, y) from the +x axis, -pi..pi; 0 for (0, 0).
double portableAtan2(double y, double x);
double portableExp(double x);

inline double clampValue(double v, double low, double high) { return v < low ? low : (v > high ? high : v); }

// Smooth step from 0 at edge0 to 1 at edge1 (cubic Hermite).
inline double smoothStep(double edge0, double edge1, double x) {
    const double t = clampValue((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

}  // namespace kvsynth
