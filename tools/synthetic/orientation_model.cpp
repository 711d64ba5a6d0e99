#include "orientation_model.h"

#include "portable_math.h"

#include <cmath>

namespace kvsynth {

namespace {

constexpr int kBendKnots = 8;
// The random bend of each singular point's turning (deviation of the knots,
// radians) and the slow random turn of all ridges (amplitude, radians, over
// a lattice of this many pixels): without them fingers of one class, whose
// ridges must end or fork at much the same places around the same singular
// points, would be too much alike.
constexpr double kBendSpread = 0.4;
constexpr double kWarpAmplitude = 0.3;
constexpr double kWarpSpacing = 70;

double foldHalfTurn(double angle) {
    angle = std::fmod(angle, kPi);  // exact
    return angle < 0 ? angle + kPi : angle;
}

}  // namespace

const char* fingerClassName(FingerClass fingerClass) {
    switch (fingerClass) {
        case FingerClass::Arch: return "arch";
        case FingerClass::TentedArch: return "tented arch";
        case FingerClass::LeftLoop: return "left loop";
        case FingerClass::RightLoop: return "right loop";
        case FingerClass::Whorl: return "whorl";
    }
    return "unknown";
}

FingerClass drawFingerClass(RandomSource& random) {
    const double u = random.uniform();
    if (u < 0.04) return FingerClass::Arch;
    if (u < 0.08) return FingerClass::TentedArch;
    if (u < 0.39) return FingerClass::LeftLoop;
    if (u < 0.72) return FingerClass::RightLoop;
    return FingerClass::Whorl;
}

OrientationModel::Bend OrientationModel::drawBend(RandomSource& random, double spread) {
    Bend bend{};
    for (int k = 0; k < kBendKnots; ++k) bend.knots[k] = spread * random.normal();
    bend.knots[kBendKnots] = bend.knots[0];  // the correction closes the turn
    return bend;
}

double OrientationModel::bentAngle(const Bend& bend, double angle) {
    // angle in -pi..pi; knots at -pi + k * 2pi / 8.
    const double position = (angle + kPi) * (kBendKnots / (2 * kPi));
    int k = static_cast<int>(std::floor(position));
    k = k < 0 ? 0 : (k >= kBendKnots ? kBendKnots - 1 : k);
    const double t = position - k;
    return angle + bend.knots[k] + (bend.knots[k + 1] - bend.knots[k]) * t;
}

OrientationModel::OrientationModel(FingerClass fingerClass, double cx, double cy, int32_t width, int32_t height,
                                   RandomSource& random)
    : class_(fingerClass), cx_(cx), cy_(cy), warp_(random.next(), width, height, kWarpSpacing) {
    const double coreX = cx + 12 * random.normal();
    const double coreY = cy - 10 + 18 * random.normal();
    switch (fingerClass) {
        case FingerClass::Arch:
            archRise_ = random.uniform(25, 60);
            archWidth_ = random.uniform(55, 85);
            archSlant_ = 0.12 * random.normal();
            break;
        case FingerClass::TentedArch:
            cores_.push_back({coreX, coreY});
            deltas_.push_back({coreX + 4 * random.normal(), coreY + random.uniform(45, 75)});
            break;
        case FingerClass::LeftLoop:
        case FingerClass::RightLoop: {
            // The loop opens towards the side away from its delta.
            const double side = fingerClass == FingerClass::LeftLoop ? 1.0 : -1.0;
            cores_.push_back({coreX - side * 15, coreY});
            deltas_.push_back({coreX + side * random.uniform(55, 100), coreY + random.uniform(75, 120)});
            break;
        }
        case FingerClass::Whorl: {
            const double gap = random.uniform(12, 34);
            const double tilt = 8 * random.normal();
            cores_.push_back({coreX - tilt / 2, coreY - gap / 2});
            cores_.push_back({coreX + tilt / 2, coreY + gap / 2});
            const double deltaY = coreY + random.uniform(85, 125);
            deltas_.push_back({coreX - random.uniform(85, 120), deltaY + 12 * random.normal()});
            deltas_.push_back({coreX + random.uniform(85, 120), deltaY + 12 * random.normal()});
            break;
        }
    }
    for (std::size_t k = 0; k < cores_.size(); ++k) coreBends_.push_back(drawBend(random, kBendSpread));
    for (std::size_t k = 0; k < deltas_.size(); ++k) deltaBends_.push_back(drawBend(random, kBendSpread));
    baseAngle_ = 0.05 * random.normal();
}

double OrientationModel::archAngle(double x, double y) const {
    // Ridges y = y0 - rise(y0) * exp(-u^2 / 2), u = (x - cx) / width: flat at
    // the bottom of the finger, rising more towards the tip.
    const double u = (x - cx_) / archWidth_;
    const double rise = archRise_ * (0.15 + 0.85 * smoothStep(cy_ + 140, cy_ - 60, y));
    const double slope = rise * u / archWidth_ * portableExp(-u * u / 2) + archSlant_;
    return portableAtan2(slope, 1.0);
}

double OrientationModel::ridgeAngle(double x, double y) const {
    const double warp = kWarpAmplitude * warp_.at(x, y);
    if (class_ == FingerClass::Arch) return foldHalfTurn(archAngle(x, y) + baseAngle_ + warp);
    double sum = 0;
    for (std::size_t k = 0; k < cores_.size(); ++k)
        sum += bentAngle(coreBends_[k], portableAtan2(y - cores_[k].y, x - cores_[k].x));
    for (std::size_t k = 0; k < deltas_.size(); ++k)
        sum -= bentAngle(deltaBends_[k], portableAtan2(y - deltas_[k].y, x - deltas_[k].x));
    return foldHalfTurn(baseAngle_ + warp + sum / 2);
}

}  // namespace kvsynth
