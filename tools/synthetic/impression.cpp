// One impression of a master finger on the sensor: the finger placed, turned
// and pressed (the skin sticking where it presses hardest and stretching
// towards the border of the contact), the ridges as dark as the pressure and
// the skin make them, and the sensor's background, blur and noise.
#include "synthetic_fingerprint.h"

#include "portable_math.h"
#include "random_source.h"
#include "ridge_growth.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kvsynth {

namespace {

// Tags of what is drawn from a finger's seed for its impressions.
enum SeedTag : uint64_t { kImpressionTag = 101 };
// Tags of the fields drawn from an impression's noise seed.
enum NoiseTag : uint64_t { kBorderTag = 1, kBreakTag, kContrastTag, kBackgroundTag, kPixelTag, kMoistureTag };

constexpr double kWindowCentreX = (kImageWidth - 1) / 2.0;
constexpr double kWindowCentreY = (kImageHeight - 1) / 2.0;
constexpr double kDegree = kPi / 180;

// Deviations of the placement (pixels, degrees; vertical shifts 1.2 times
// the horizontal ones), of the skin's pull at the border of the contact, and
// of the contact area's centre: about what people do on an optical sensor
// without a guide.
constexpr double kShiftDeviation = 26;
constexpr double kRotationDeviation = 10;
constexpr double kPullDeviation = 12;
constexpr double kPullRotationDeviation = 3;
constexpr double kContactShiftDeviation = 15;
// How much patches of moister and drier skin move the ridge threshold.
constexpr double kMoistureWeight = 0.45;

double limited(double value, double limit) { return clampValue(value, -limit, limit); }

// The ridge value (-1 valley .. +1 crest) of the master at a point, bilinear;
// 0 outside the canvas.
double ridgeValueAt(const MasterFinger& master, double x, double y) {
    if (!(x >= 0 && y >= 0 && x < kMasterWidth - 1 && y < kMasterHeight - 1)) return 0;
    const int32_t ix = static_cast<int32_t>(x);
    const int32_t iy = static_cast<int32_t>(y);
    const double fx = x - ix;
    const double fy = y - iy;
    const int16_t* row = master.ridges.data() + static_cast<std::size_t>(iy) * kMasterWidth + ix;
    const double top = row[0] + (row[1] - row[0]) * fx;
    const double bottom = row[kMasterWidth] + (row[kMasterWidth + 1] - row[kMasterWidth]) * fx;
    return (top + (bottom - top) * fy) / kRidgeCrest;
}

// Where dry skin breaks the ridges: small round gaps. Two fine random fields
// on lattices turned 45 degrees from each other, so that the gaps do not line
// up with the image axes. Values about -1..1.
class BreakPattern {
public:
    explicit BreakPattern(uint64_t seed)
        : first_(deriveSeed(seed, 1), kSpan, kSpan, kBreakSpacing),
          second_(deriveSeed(seed, 2), kSpan, kSpan, kBreakSpacing) {}

    double at(double x, double y) const {
        // Turned by 20 and 65 degrees about the image's centre, shifted into
        // the fields.
        const double dx = x - kWindowCentreX;
        const double dy = y - kWindowCentreY;
        const double a = first_.at(kSpan / 2.0 + 0.9397 * dx - 0.3420 * dy, kSpan / 2.0 + 0.3420 * dx + 0.9397 * dy);
        const double b = second_.at(kSpan / 2.0 + 0.4226 * dx - 0.9063 * dy, kSpan / 2.0 + 0.9063 * dx + 0.4226 * dy);
        return 0.65 * (a + b);
    }

private:
    static constexpr int32_t kSpan = 400;  // covers the image turned any way
    static constexpr double kBreakSpacing = 3.5;
    SmoothNoise first_;
    SmoothNoise second_;
};

// A [1 2 1] blur in both directions: the optics' slight softness.
void blur(std::vector<double>& image) {
    std::vector<double> across(image.size());
    for (int32_t y = 0; y < kImageHeight; ++y)
        for (int32_t x = 0; x < kImageWidth; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kImageWidth + x;
            const double left = image[x > 0 ? i - 1 : i];
            const double right = image[x < kImageWidth - 1 ? i + 1 : i];
            across[i] = (left + 2 * image[i] + right) / 4;
        }
    for (int32_t y = 0; y < kImageHeight; ++y)
        for (int32_t x = 0; x < kImageWidth; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kImageWidth + x;
            const double up = across[y > 0 ? i - kImageWidth : i];
            const double down = across[y < kImageHeight - 1 ? i + kImageWidth : i];
            image[i] = (up + 2 * across[i] + down) / 4;
        }
}

}  // namespace

ImpressionParameters drawImpressionParameters(const MasterFinger& master, int32_t impression) {
    RandomSource random(
        deriveSeed(master.seed, static_cast<uint32_t>(master.finger), kImpressionTag, static_cast<uint32_t>(impression)));
    ImpressionParameters p;
    p.shiftX = limited(kShiftDeviation * random.normal(), 3 * kShiftDeviation);
    p.shiftY = limited(1.2 * kShiftDeviation * random.normal(), 3.6 * kShiftDeviation);
    p.rotation = limited(kRotationDeviation * random.normal(), 3 * kRotationDeviation) * kDegree;
    p.pullX = limited(kPullDeviation * random.normal(), 2.5 * kPullDeviation);
    p.pullY = limited(kPullDeviation * random.normal(), 2.5 * kPullDeviation);
    p.pullRotation = limited(kPullRotationDeviation * random.normal(), 2.5 * kPullRotationDeviation) * kDegree;
    p.pressure = random.uniform(-1, 1);
    p.contactX = limited(kContactShiftDeviation * random.normal(), 3 * kContactShiftDeviation);
    p.contactY = limited(1.2 * kContactShiftDeviation * random.normal(), 3.6 * kContactShiftDeviation);
    p.contactScale = random.uniform(0.75, 1.05) + 0.05 * p.pressure;
    // Light pressure goes with dry skin more often than heavy pressure.
    p.dryness = clampValue(1.6 * (random.uniform(0, 0.4) - 0.25 * p.pressure), 0, 0.7);
    p.backgroundGrey = random.uniform(225, 250);
    p.ridgeGrey = random.uniform(15, 70);
    p.noise = random.uniform(2, 8);
    p.noiseSeed = random.next();
    return p;
}

ImpressionParameters touchingDown(const ImpressionParameters& parameters, double progress) {
    const double t = smoothStep(0, 1, progress);
    ImpressionParameters p = parameters;
    p.contactScale *= 0.25 + 0.75 * t;
    p.pressure = -1 + (parameters.pressure + 1) * t;
    return p;
}

std::vector<uint8_t> renderImpression(const MasterFinger& master, const ImpressionParameters& p) {
    if (master.ridges.size() != static_cast<std::size_t>(kMasterWidth) * kMasterHeight)
        throw std::invalid_argument("renderImpression: the master finger has no ridges (not made by generateMaster)");
    const FingerShape& shape = master.shape;
    FingerShape contact = shape;
    contact.centreX += p.contactX;
    contact.centreY += p.contactY;
    contact.halfWidth *= p.contactScale;
    contact.top *= p.contactScale;
    contact.bottom *= p.contactScale;

    const SmoothNoise border(deriveSeed(p.noiseSeed, kBorderTag), kImageWidth, kImageHeight, 24);
    const BreakPattern breaks(deriveSeed(p.noiseSeed, kBreakTag));
    const SmoothNoise contrast(deriveSeed(p.noiseSeed, kContrastTag), kImageWidth, kImageHeight, 60);
    const SmoothNoise background(deriveSeed(p.noiseSeed, kBackgroundTag), kImageWidth, kImageHeight, 120);
    // Patches of moister skin (thicker ridges) and drier skin (thinner).
    const SmoothNoise moisture(deriveSeed(p.noiseSeed, kMoistureTag), kImageWidth, kImageHeight, 40);

    const double cosR = portableCos(p.rotation);
    const double sinR = portableSin(p.rotation);
    const double ridgeThreshold = -0.35 * p.pressure;
    const double breakThreshold = 0.9 - 1.2 * p.dryness;

    std::vector<double> grey(kImageBytes);
    for (int32_t y = 0; y < kImageHeight; ++y)
        for (int32_t x = 0; x < kImageWidth; ++x) {
            // Back from the sensor to the master: undo the placement...
            const double sx = x - kWindowCentreX - p.shiftX;
            const double sy = y - kWindowCentreY - p.shiftY;
            double mx = shape.centreX + cosR * sx + sinR * sy;
            double my = shape.centreY - sinR * sx + cosR * sy;
            // ...and the skin's stretch, none where the contact is firm.
            const double firmness = 1 - smoothStep(0.3, 1.0, contact.reach(mx, my));
            const double dx = mx - contact.centreX;
            const double dy = my - contact.centreY;
            const double stretch = 1 - firmness;
            mx += stretch * (p.pullX - p.pullRotation * dy);
            my += stretch * (p.pullY + p.pullRotation * dx);

            const double edge = 1 + 0.05 * border.at(x, y);
            const double touching = smoothStep(edge, edge - 0.04, shape.reach(mx, my)) *
                                    smoothStep(edge, edge - 0.06, contact.reach(mx, my));
            const double threshold = ridgeThreshold - kMoistureWeight * moisture.at(x, y);
            double ridge = smoothStep(threshold - 0.25, threshold + 0.25, ridgeValueAt(master, mx, my));
            ridge *= 1 - smoothStep(breakThreshold, breakThreshold + 0.15, breaks.at(x, y));
            const double depth = (0.85 + 0.15 * contrast.at(x, y)) * touching;
            const double light = p.backgroundGrey + 6 * background.at(x, y);
            const double valley = light - 10 * touching;
            grey[static_cast<std::size_t>(y) * kImageWidth + x] = valley - (valley - p.ridgeGrey) * ridge * depth;
        }
    blur(grey);

    RandomSource pixelNoise(deriveSeed(p.noiseSeed, kPixelTag));
    std::vector<uint8_t> image(kImageBytes);
    for (std::size_t i = 0; i < image.size(); ++i) {
        const double value = grey[i] + p.noise * pixelNoise.normal();
        image[i] = static_cast<uint8_t>(std::floor(clampValue(value, 0, 255) + 0.5));
    }
    return image;
}

std::vector<uint8_t> renderImpression(const MasterFinger& master, int32_t impression) {
    return renderImpression(master, drawImpressionParameters(master, impression));
}

}  // namespace kvsynth
