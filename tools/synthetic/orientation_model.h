// The ridge directions of a master finger: a zero-pole model (each core turns
// the ridges by half a turn around it, each delta by half a turn the other
// way) whose singular points are placed by the finger's class, with each
// point's turning bent a little at random, and a separate model without
// singular points for arches.
#pragma once

#include "random_source.h"

#include <cstdint>
#include <vector>

namespace kvsynth {

enum class FingerClass : int32_t { Arch, TentedArch, LeftLoop, RightLoop, Whorl };

// The class's name in lower case ("arch", "tented arch", "left loop",
// "right loop", "whorl").
const char* fingerClassName(FingerClass fingerClass);

struct SingularPoint {
    double x = 0;  // master pixels
    double y = 0;
};

class OrientationModel {
public:
    // A model for the class over width x height pixels, its singular points
    // placed about the finger's centre (cx, cy).
    OrientationModel(FingerClass fingerClass, double cx, double cy, int32_t width, int32_t height,
                     RandomSource& random);

    // The ridge direction at (x, y), radians, 0..pi, measured from +x
    // towards +y (down the image).
    double ridgeAngle(double x, double y) const;

    FingerClass fingerClass() const { return class_; }
    const std::vector<SingularPoint>& cores() const { return cores_; }
    const std::vector<SingularPoint>& deltas() const { return deltas_; }

private:
    // The angle around a singular point, bent by its own piecewise-linear
    // correction (eight knots around the turn).
    struct Bend {
        double knots[9];
    };
    static Bend drawBend(RandomSource& random, double spread);
    static double bentAngle(const Bend& bend, double angle);
    double archAngle(double x, double y) const;

    FingerClass class_;
    double cx_;
    double cy_;
    std::vector<SingularPoint> cores_;
    std::vector<SingularPoint> deltas_;
    std::vector<Bend> coreBends_;
    std::vector<Bend> deltaBends_;
    double baseAngle_ = 0;
    // A slow random turn of the ridges everywhere.
    SmoothNoise warp_;
    // Arches: how far the ridges rise at the middle (pixels), across how wide.
    double archRise_ = 0;
    double archWidth_ = 0;
    double archSlant_ = 0;
};

// Draws a class with roughly the frequencies found in people: loops most
// often, then whorls, arches rarely.
FingerClass drawFingerClass(RandomSource& random);

}  // namespace kvsynth
