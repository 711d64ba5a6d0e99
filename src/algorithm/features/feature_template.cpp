/*
 * Turns a minutiae detection into the 256-byte template and reads one back. writeFeatureTemplate
 * clears the output, runs detectMinutiae and calls packFeatureTemplate. packFeatureTemplate scales
 * positions, marks the grid cells outside the minutiae's bounding box, and writes header words,
 * mask words and one 32-bit record per minutia, high byte first. decodeTemplate reads the header
 * bytes and records back into a MinutiaSet.
 */
#include "algorithm/features/feature_template.h"

namespace kv {

namespace {

inline constexpr int32_t kTemplateWords = kTemplateBytes / 2;
inline constexpr int32_t kMaskRows = 19;
inline constexpr int32_t kGridColumns = 32;  // cells of 4 x 4 template units
inline constexpr int32_t kGridRows = 38;
inline constexpr int32_t kFirstMaskWord = 3;
inline constexpr int32_t kFirstMinutiaWord = 28;
inline constexpr int32_t kMinutiaOffset = 56;

}  // namespace

int32_t packFeatureTemplate(const DetectionResult& detection, uint8_t* templateOut) {
    const int32_t count = detection.count;
    const int32_t quality = detection.quality;
    // Quality 0..100 is scaled to 0..15; quality 60 gives 900 / 100 = 9.
    const int32_t qualityNibble = (quality * 15) / 100;

    // Positions in template units: analysis pixels times 5/6.
    int32_t xs[kMaxMinutiae];
    int32_t ys[kMaxMinutiae];
    // With no minutiae these stay at 1000 and 0, so the box below is empty and every mask bit ends
    // up set.
    int32_t minX = 1000;
    int32_t minY = 1000;
    int32_t maxX = 0;
    int32_t maxY = 0;
    for (int32_t k = 0; k < count; ++k) {
        xs[k] = (5 * detection.minutiae[k].x) / 6;
        ys[k] = (5 * detection.minutiae[k].y) / 6;
        if (xs[k] < minX) minX = xs[k];
        if (xs[k] > maxX) maxX = xs[k];
        if (ys[k] < minY) minY = ys[k];
        if (ys[k] > maxY) maxY = ys[k];
    }

    // The bounding box on a grid of 4 x 4-unit cells; the outermost ring of
    // cells stays outside it.
    int32_t c0 = minX >> 2;
    // Column 0 and row 0 are kept outside; the far ends are clipped to the grid's last column and
    // row.
    if (c0 == 0) c0 = 1;
    int32_t c1 = maxX >> 2;
    if (c1 >= 32) c1 = 31;
    int32_t r0 = minY >> 2;
    if (r0 == 0) r0 = 1;
    int32_t r1 = maxY >> 2;
    if (r1 >= 38) r1 = 37;

    uint8_t grid[kGridRows][kGridColumns];
    for (auto& row : grid)
        for (uint8_t& cell : row) cell = 1;
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) grid[r][c] = 0;

    uint16_t words[kTemplateWords] = {};
    words[0] = 0x0302;
    // Bytes 2 and 3 hold quality and count; word 2 left at 0 makes decodeTemplate use the default
    // frame.
    words[1] = static_cast<uint16_t>(((quality & 0xFF) << 8) | (count & 0xFF));
    words[2] = 0;  // frame 0 x 0: the default 128 x 152
    // Each mask bit covers 2 x 2 grid cells and is set when at least three of
    // them lie outside the box.
    for (int32_t r = 0; r < kMaskRows; ++r) {
        uint32_t row = 0;
        for (int32_t c = 0; c < 16; ++c) {
            const int32_t outside =
                grid[2 * r][2 * c] + grid[2 * r][2 * c + 1] + grid[2 * r + 1][2 * c] + grid[2 * r + 1][2 * c + 1];
            // The leftmost cell pair goes into the word's most significant bit.
            if (outside >= 3) row += 1u << (15 - c);
        }
        words[kFirstMaskWord + r] = static_cast<uint16_t>(row);
    }

    for (int32_t k = 0; k < count; ++k) {
        const DetectedMinutia& m = detection.minutiae[k];
        // Layout from the top: x in bits 24..31, y doubled in bits 14..22, direction in 5..13, the
        // quality nibble in 1..4, and type minus 1 in bit 0.
        const uint32_t value = (static_cast<uint32_t>(xs[k]) << 24) |
                               ((static_cast<uint32_t>(ys[k]) << 15) & 0x7FC000u) |
                               ((static_cast<uint32_t>(m.direction) & 0x1FFu) << 5) |
                               ((static_cast<uint32_t>(qualityNibble) & 0xFu) << 1) |
                               (static_cast<uint32_t>(m.type - 1) & 1u);
        words[kFirstMinutiaWord + 2 * k] = static_cast<uint16_t>(value >> 16);
        words[kFirstMinutiaWord + 2 * k + 1] = static_cast<uint16_t>(value & 0xFFFFu);
    }

    for (int32_t i = 0; i < kTemplateWords; ++i) {
        templateOut[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        templateOut[2 * i + 1] = static_cast<uint8_t>(words[i] & 0xFF);
    }
    // Quality 60 and 12 minutiae give 60 * 256 + 12 = 15372.
    return (quality << 8) + count;
}

int32_t writeFeatureTemplate(const ExtractionContext& context, uint8_t* templateOut) {
    for (int32_t i = 0; i < kTemplateBytes; ++i) templateOut[i] = 0;
    DetectionResult detection;
    detectMinutiae(context, detection);
    return packFeatureTemplate(detection, templateOut);
}

int32_t decodeTemplate(const uint8_t* templateBytes, MinutiaSet& set) {
    set.capacity = kMaxMinutiae;
    // capacity is set before any refusal; a zero byte 0 is refused, and packFeatureTemplate writes
    // 3 there.
    if (templateBytes[0] == 0) return 0;
    set.count = templateBytes[3];
    set.quality = templateBytes[2];
    set.frameWidth = templateBytes[4] != 0 ? templateBytes[4] : kDefaultFrameWidth;
    set.frameHeight = templateBytes[5] != 0 ? templateBytes[5] : kDefaultFrameHeight;
    // Checked after the frame fields are written, so a refused set is partly filled.
    if (set.count > kMaxMinutiae || set.quality > 100) return 0;
    for (int32_t k = 0; k < set.count; ++k) {
        const uint8_t* record = templateBytes + kMinutiaOffset + 4 * k;
        const int32_t b0 = record[0];
        const int32_t b1 = record[1];
        const int32_t b2 = record[2];
        const int32_t b3 = record[3];
        MinutiaSet::Minutia& m = set.minutiae[k];
        // x is bits 23..31 halved; bit 23 is clear in packed records, so this yields byte 0. y is
        // bits 14..22 halved and direction is bits 5..13; the quality nibble is not read.
        m.x = ((b1 >> 7) + 2 * b0) >> 1;
        m.y = ((b2 >> 6) + 4 * (b1 & 0x7F)) >> 1;
        m.direction = (b3 >> 5) + 8 * (b2 & 0x3F);
        m.type = static_cast<uint8_t>((b3 & 1) + 1);
    }
    return 1;
}

}  // namespace kv
