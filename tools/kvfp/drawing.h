// Pictures of the minutiae on the captured image.
#pragma once

#include "image_io.h"

#include "algorithm/features/feature_template.h"

#include <cstdint>
#include <vector>

namespace kvfp {

// Where a template position (template units) lies in the captured 256 x 304
// image. Template units are analysis pixels times 5/6 (truncated), and
// analysis pixel (c, r) samples the captured image at ((c + 4) * 107 / 64,
// (r + 1) * 107 / 64); this goes the other way, to the middle of the area
// that a template unit covers.
struct CapturedPoint {
    double x;
    double y;
};
CapturedPoint templateToCaptured(int32_t templateX, int32_t templateY);
// The same from analysis pixels.
CapturedPoint analysisToCaptured(double analysisX, double analysisY);

// The captured image in grey (its contrast stretched), enlarged `scale` times, with every minutia of
// the set drawn on it: a circle for a ridge ending (red), a square for a
// bifurcation (blue), each with a short line in the minutia's direction.
RgbImage drawMinutiae(const uint8_t* capturedImage, const kv::MinutiaSet& set, int32_t scale);

// A contact sheet of captured images at half size: rows x columns cells on
// a grey ground, at most kSheetSide of each in the tools' sheets.
constexpr int32_t kSheetSide = 4;

class ContactSheet {
public:
    ContactSheet(int32_t rows, int32_t columns);
    // Each sheet pixel is the mean of 2 x 2 pixels of the 256 x 304 image.
    void place(int32_t row, int32_t column, const std::vector<uint8_t>& image);
    const GreyImage& image() const { return sheet_; }

private:
    GreyImage sheet_;
};

}  // namespace kvfp
