/*
 * Renders a 256 x 304 capture as an enlarged RGB picture with a mark per minutia, and builds
 * half-size greyscale contact sheets. Minutia positions go from template coordinates to analysis
 * pixels, then to captured pixels, then to the enlarged picture. All drawing goes through `plot`,
 * which drops any point outside the image.
 */
#include "drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kvfp {

namespace {

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 304;

struct Colour {
    uint8_t r, g, b;
};
constexpr Colour kEndingColour{230, 30, 30};
constexpr Colour kBifurcationColour{30, 90, 240};

void plot(RgbImage& image, int32_t x, int32_t y, Colour c) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    // RGB, three bytes per pixel, row after row.
    uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

void line(RgbImage& image, double x0, double y0, double x1, double y1, Colour c) {
    // Steps cover the longer axis, rounded up and at least 1, so consecutive points are at most a
    // pixel apart. For example, (0,0) to (10,3) gives 10 steps and 11 points.
    const int32_t steps = std::max(1, static_cast<int32_t>(std::ceil(std::max(std::abs(x1 - x0), std::abs(y1 - y0)))));
    for (int32_t i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        plot(image, static_cast<int32_t>(std::lround(x0 + (x1 - x0) * t)),
             static_cast<int32_t>(std::lround(y0 + (y1 - y0) * t)), c);
    }
}

void circle(RgbImage& image, double cx, double cy, double radius, Colour c) {
    // At least 16 points; a radius of 6 gives 48.
    const int32_t steps = std::max(16, static_cast<int32_t>(radius * 8));
    for (int32_t i = 0; i < steps; ++i) {
        const double a = 2 * std::numbers::pi * i / steps;
        plot(image, static_cast<int32_t>(std::lround(cx + radius * std::cos(a))),
             static_cast<int32_t>(std::lround(cy + radius * std::sin(a))), c);
    }
}

void square(RgbImage& image, double cx, double cy, double half, Colour c) {
    line(image, cx - half, cy - half, cx + half, cy - half, c);
    line(image, cx + half, cy - half, cx + half, cy + half, c);
    line(image, cx + half, cy + half, cx - half, cy + half, c);
    line(image, cx - half, cy + half, cx - half, cy - half, c);
}

}  // namespace

CapturedPoint analysisToCaptured(double analysisX, double analysisY) {
    // Shifts by (4, 1) and scales by 107/64. For example, analysis (0, 0) maps to captured (6.69,
    // 1.67).
    return {(analysisX + 4) * 107.0 / 64.0, (analysisY + 1) * 107.0 / 64.0};
}

CapturedPoint templateToCaptured(int32_t templateX, int32_t templateY) {
    // t = floor(5a / 6) for a whole analysis pixel a in [6t/5, 6(t + 1)/5).
    return analysisToCaptured(templateX * 6.0 / 5.0 + 0.1, templateY * 6.0 / 5.0 + 0.1);
}

RgbImage drawMinutiae(const uint8_t* capturedImage, const kv::MinutiaSet& set, int32_t scale) {
    scale = std::clamp(scale, 1, 8);
    RgbImage image;
    image.width = kWidth * scale;
    image.height = kHeight * scale;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    // The grey levels between the darkest and the lightest 1 per cent are
    // spread over 64..255: faint captures become readable, and the marks
    // still stand out on the darkest ridges.
    std::array<int32_t, 256> counts{};
    for (int32_t i = 0; i < kWidth * kHeight; ++i) ++counts[capturedImage[i]];
    // Here `tail` is 778 of the 77824 pixels.
    const int32_t tail = kWidth * kHeight / 100;
    int32_t low = 0, high = 255;
    // `low` climbs while the darkest levels together hold no more than `tail` pixels; `high`
    // mirrors this from the light end.
    for (int32_t seen = 0; low < 255 && (seen += counts[low]) <= tail;) ++low;
    for (int32_t seen = 0; high > 0 && (seen += counts[high]) <= tail;) --high;
    // A nearly flat image falls back to the full range, which also keeps the divisor below
    // nonzero.
    if (high <= low) {
        low = 0;
        high = 255;
    }
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            // Nearest-neighbour enlargement: each captured pixel fills a `scale` x `scale` block,
            // clipped to [low, high].
            const int32_t v = std::clamp<int32_t>(capturedImage[(y / scale) * kWidth + x / scale], low, high);
            // For example, low 40, high 200 and v 120 give `64 + 80 * 191 / 160` = 159.
            const uint8_t shown = static_cast<uint8_t>(64 + (v - low) * 191 / (high - low));
            plot(image, x, y, {shown, shown, shown});
        }

    const int32_t count = std::clamp(set.count, 0, kv::kMaxMinutiae);
    for (int32_t k = 0; k < count; ++k) {
        const auto& m = set.minutiae[k];
        const CapturedPoint p = templateToCaptured(m.x, m.y);
        // Centre of the enlarged block. For example, at scale 2, captured x 10 gives 20.5, between
        // pixels 20 and 21.
        const double cx = (p.x + 0.5) * scale - 0.5;
        const double cy = (p.y + 0.5) * scale - 0.5;
        // Direction is in degrees. With y growing downwards, larger angles turn clockwise on
        // screen.
        const double radians = m.direction * std::numbers::pi / 180.0;
        const double length = 10.0 * scale;
        const Colour colour = m.type == kv::kBifurcation ? kBifurcationColour : kEndingColour;
        if (m.type == kv::kBifurcation)
            square(image, cx, cy, 2.5 * scale, colour);
        else
            circle(image, cx, cy, 3.0 * scale, colour);
        line(image, cx, cy, cx + length * std::cos(radians), cy + length * std::sin(radians), colour);
    }
    return image;
}

namespace {

constexpr int32_t kSheetGap = 4;
constexpr int32_t kSheetCellWidth = 256 / 2;
constexpr int32_t kSheetCellHeight = 304 / 2;

}  // namespace

ContactSheet::ContactSheet(int32_t rows, int32_t columns) {
    // Gaps go before, between and after the cells. For example, 5 columns give `5 * 128 + 6 * 4` =
    // 664.
    sheet_.width = columns * kSheetCellWidth + (columns + 1) * kSheetGap;
    sheet_.height = rows * kSheetCellHeight + (rows + 1) * kSheetGap;
    // One grey byte per pixel, with a mid-grey background.
    sheet_.pixels.assign(static_cast<std::size_t>(sheet_.width) * sheet_.height, 128);
}

void ContactSheet::place(int32_t row, int32_t column, const std::vector<uint8_t>& image) {
    constexpr int32_t imageWidth = 256;
    const int32_t left = kSheetGap + column * (kSheetCellWidth + kSheetGap);
    const int32_t top = kSheetGap + row * (kSheetCellHeight + kSheetGap);
    for (int32_t y = 0; y < kSheetCellHeight; ++y)
        for (int32_t x = 0; x < kSheetCellWidth; ++x) {
            // Averages each 2 x 2 block of a 256-wide image, reading rows up to 303. `(sum + 2) /
            // 4` rounds to nearest; for example, 10, 11, 12 and 12 give 11.
            const std::size_t i = static_cast<std::size_t>(2 * y) * imageWidth + 2 * x;
            const int32_t sum = image[i] + image[i + 1] + image[i + imageWidth] + image[i + imageWidth + 1];
            sheet_.pixels[static_cast<std::size_t>(top + y) * sheet_.width + left + x] =
                static_cast<uint8_t>((sum + 2) / 4);
        }
}

}  // namespace kvfp
