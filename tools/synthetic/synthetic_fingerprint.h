// Synthetic fingerprints: master fingers (the whole ridge pattern of one
// finger, drawn from a seed) and their impressions on the sensor (the
// captured 256 x 304 image at 500 dpi of one placement of the finger).
// Deterministic: the same seed gives the same bytes on every platform.
//
//   const kvsynth::MasterFinger master = kvsynth::generateMaster(seed, 3);
//   const std::vector<uint8_t> image = kvsynth::renderImpression(master, 1);
#pragma once

#include "orientation_model.h"

#include <cstdint>
#include <vector>

namespace kvsynth {

// The sensor's image.
inline constexpr int32_t kImageWidth = 256;
inline constexpr int32_t kImageHeight = 304;
inline constexpr int32_t kImageBytes = kImageWidth * kImageHeight;

// The master finger's canvas, larger than the sensor so that the finger can
// lie anywhere on it; the finger's centre is near the canvas's centre.
inline constexpr int32_t kMasterWidth = 320;
inline constexpr int32_t kMasterHeight = 400;

// The outline of the fingertip: half an ellipse above the centre, and below
// it a squarer half whose sides run nearly straight towards the first joint.
struct FingerShape {
    double centreX = 0;
    double centreY = 0;
    double halfWidth = 0;
    double top = 0;     // from the centre up to the tip
    double bottom = 0;  // from the centre down
    // 1 on the outline, less inside, more outside.
    double reach(double x, double y) const;
};

struct MasterFinger {
    uint64_t seed = 0;
    int32_t finger = 0;
    FingerClass fingerClass = FingerClass::Arch;
    std::vector<SingularPoint> cores;
    std::vector<SingularPoint> deltas;
    FingerShape shape;
    double meanPeriod = 0;  // ridge period, pixels
    // kMasterWidth x kMasterHeight ridge values, row-major: +kRidgeCrest
    // (ridge_growth.h) on ridge crests, -kRidgeCrest in valleys.
    std::vector<int16_t> ridges;
};

// The master finger number `finger` (any number; the tools count from 1) of
// the seed.
MasterFinger generateMaster(uint64_t seed, int32_t finger);

// How one impression is taken: where and how the finger touches the sensor.
struct ImpressionParameters {
    // The placement: the finger's centre lies at the window's centre plus
    // this shift (pixels), turned by rotation (radians, clockwise on screen).
    double shiftX = 0;
    double shiftY = 0;
    double rotation = 0;
    // The skin's elastic distortion: where the finger presses hardest it
    // sticks; towards the border of the contact it is pulled by this shift
    // (pixels) and turn (radians).
    double pullX = 0;
    double pullY = 0;
    double pullRotation = 0;
    // The contact area: the finger's outline scaled by contactScale about a
    // centre moved by (contactX, contactY) (master pixels); the part of the
    // finger outside it does not touch.
    double contactX = 0;
    double contactY = 0;
    double contactScale = 1;
    // Pressure: -1 light (thin, broken ridges) .. +1 heavy (thick ridges
    // that run together).
    double pressure = 0;
    // Dry skin: the share of ridge length broken by pores and dry patches, 0..1.
    double dryness = 0;
    // Grey levels (0 black .. 255 white) and the deviation of the sensor's
    // pixel noise.
    double backgroundGrey = 240;
    double ridgeGrey = 40;
    double noise = 4;
    uint64_t noiseSeed = 0;
};

// The parameters of impression number `impression` of the master, drawn from
// the master's seed: a plausible placement, pressure and skin condition.
ImpressionParameters drawImpressionParameters(const MasterFinger& master, int32_t impression);

// The same impression while the finger comes down on the glass, for a
// simulated sensor's successive frames: at progress 0 only the middle of the
// pad touches, lightly; from progress 1 on, the whole impression.
ImpressionParameters touchingDown(const ImpressionParameters& parameters, double progress);

// The captured image (kImageBytes, row-major, 0 black .. 255 white, ridges
// dark) of the master taken with the parameters. std::invalid_argument for a
// master that generateMaster did not make (no ridges).
std::vector<uint8_t> renderImpression(const MasterFinger& master, const ImpressionParameters& parameters);
std::vector<uint8_t> renderImpression(const MasterFinger& master, int32_t impression);

}  // namespace kvsynth
