/*
 * Tests the packing of detection results into the fixed-size template and the decoding back out.
 * It covers the header bytes, the 19-row coverage mask stored as big-endian 16-bit words from byte
 * 6, and the 4-byte minutia records from byte 56 with the quality nibble in each. It also checks
 * the rules decodeTemplate uses to accept or refuse a template. Helpers build a DetectionResult
 * from a list and read words, mask rows and record nibbles straight from the raw bytes. Two tests
 * go through writeFeatureTemplate from a skeleton image instead of packFeatureTemplate.
 */
#include "algorithm/features/feature_template.h"

#include "support/skeleton.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

namespace {

using Template = std::array<uint8_t, kv::kTemplateBytes>;

// Appends the minutiae in list order, so record k of the template corresponds to the k-th list
// entry.
kv::DetectionResult detection(int32_t quality, std::initializer_list<kv::DetectedMinutia> minutiae) {
    kv::DetectionResult result{};
    result.quality = quality;
    for (const kv::DetectedMinutia& m : minutiae) result.minutiae[result.count++] = m;
    return result;
}

// Word i is big-endian: byte 2i is the high half.
uint16_t word(const Template& t, int32_t i) { return static_cast<uint16_t>((t[2 * i] << 8) | t[2 * i + 1]); }

// Row r sits at word 3 + r, so the 19 rows span bytes 6 to 43.
uint16_t maskRow(const Template& t, int32_t r) { return word(t, 3 + r); }

// Record k starts at byte 56 + 4k; the nibble is bits 1 to 4 of its last byte, so a last byte of
// 0x0A gives 5.
int32_t recordNibble(const Template& t, int32_t k) { return (t[56 + 4 * k + 3] >> 1) & 0xF; }

// An empty template has the two fixed header bytes, zero quality and count, zero bytes 4 and 5,
// every mask bit set and zeros from byte 44 on.
void expectEmptyTemplate(const Template& t) {
    EXPECT_EQ(t[0], 0x03);
    EXPECT_EQ(t[1], 0x02);
    EXPECT_EQ(t[2], 0x00);
    EXPECT_EQ(t[3], 0x00);
    EXPECT_EQ(t[4], 0x00);
    EXPECT_EQ(t[5], 0x00);
    for (int32_t r = 0; r < 19; ++r) EXPECT_EQ(maskRow(t, r), 0xFFFF) << r;
    for (int32_t i = 44; i < kv::kTemplateBytes; ++i) EXPECT_EQ(t[i], 0) << i;
}

TEST(FeatureTemplate, NoMinutiaeGiveTheEmptyTemplate) {
    Template t;
    t.fill(0xAA);
    EXPECT_EQ(kv::packFeatureTemplate(detection(0, {}), t.data()), 0);
    expectEmptyTemplate(t);

    // A blank skeleton goes through the detector and must give the same empty template as packing
    // no minutiae.
    kvtest::Skeleton blank;
    t.fill(0xAA);
    EXPECT_EQ(kv::writeFeatureTemplate(blank.context(), t.data()), 0);
    expectEmptyTemplate(t);
}

TEST(FeatureTemplate, PositionsInTemplateUnits) {
    // Template units are 5x / 6 truncated, as the round trip checks: 139 gives 115, 4 gives 3 and
    // 11 gives 9.
    const struct { int32_t x, y, tx, ty; } cases[] = {
        {139, 175, 115, 145}, {5, 5, 4, 4}, {4, 4, 3, 3}, {6, 6, 5, 5}, {11, 12, 9, 10}, {72, 90, 60, 75},
    };
    for (const auto& c : cases) {
        Template t{};
        kv::packFeatureTemplate(detection(50, {{0, c.x, c.y, 1}}), t.data());
        kv::MinutiaSet set{};
        ASSERT_EQ(kv::decodeTemplate(t.data(), set), 1);
        ASSERT_EQ(set.count, 1);
        EXPECT_EQ(set.minutiae[0].x, c.tx) << c.x << "," << c.y;
        EXPECT_EQ(set.minutiae[0].y, c.ty) << c.x << "," << c.y;
    }
}

TEST(FeatureTemplate, MinutiaRecordsAreBigEndianPackedValues) {
    Template t{};
    const int32_t result = kv::packFeatureTemplate(
        detection(100, {{270, 139, 175, 2}, {0, 4, 4, 1}, {359, 72, 90, 2}}), t.data());
    // The return value holds quality above the count: (100 << 8) + 3 = 25603.
    EXPECT_EQ(result, (100 << 8) + 3);
    EXPECT_EQ(t[2], 100);
    EXPECT_EQ(t[3], 3);
    const uint8_t expected[3][4] = {
        {0x73, 0x48, 0xA1, 0xDF},  // x 115, y 145, 270 degrees, nibble 15, bifurcation
        {0x03, 0x01, 0x80, 0x1E},  // x 3, y 3, 0 degrees, nibble 15, ending
        {0x3C, 0x25, 0xAC, 0xFF},  // x 60, y 75, 359 degrees, nibble 15, bifurcation
    };
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(t[56 + 4 * k + i], expected[k][i]) << k << ":" << i;
    for (int32_t i = 56 + 12; i < kv::kTemplateBytes; ++i) EXPECT_EQ(t[i], 0) << i;
}

TEST(FeatureTemplate, CoverageMaskMarksCellsOutsideTheBoundingBox) {
    // Template (3, 3) and (115, 145): grid columns 1..28 of rows 1..36 clear.
    Template t{};
    kv::packFeatureTemplate(detection(100, {{0, 4, 4, 1}, {0, 139, 175, 1}}), t.data());
    EXPECT_EQ(maskRow(t, 0), 0x8003);
    for (int32_t r = 1; r <= 17; ++r) EXPECT_EQ(maskRow(t, r), 0x0001) << r;
    EXPECT_EQ(maskRow(t, 18), 0x8003);

    // A box reaching past the frame stops at grid column 31 and row 37.
    Template wide{};
    // A corner beyond the frame is clipped, so every row except row 0 ends with no cell set.
    kv::packFeatureTemplate(detection(100, {{0, 4, 4, 1}, {0, 200, 240, 1}}), wide.data());
    EXPECT_EQ(maskRow(wide, 0), 0x8000);
    for (int32_t r = 1; r < 19; ++r) EXPECT_EQ(maskRow(wide, r), 0x0000) << r;

    // One minutia clears a single cell: three of its four stay set.
    Template single{};
    kv::packFeatureTemplate(detection(100, {{0, 72, 90, 1}}), single.data());
    for (int32_t r = 0; r < 19; ++r) EXPECT_EQ(maskRow(single, r), 0xFFFF) << r;

    // Template (20, 24) .. (43, 51): grid columns 5..10, rows 6..12.
    Template box{};
    kv::packFeatureTemplate(detection(100, {{0, 24, 29, 1}, {0, 52, 62, 1}}), box.data());
    // Mask row 6 covers grid rows 12 (clear) and 13 (set): only the two mask
    // columns whose cells all lie in the box columns fall to two set cells.
    const uint16_t rows[19] = {0xFFFF, 0xFFFF, 0xFFFF, 0xC3FF, 0xC3FF, 0xC3FF, 0xE7FF, 0xFFFF, 0xFFFF, 0xFFFF,
                               0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    for (int32_t r = 0; r < 19; ++r) EXPECT_EQ(maskRow(box, r), rows[r]) << r;
}

TEST(FeatureTemplate, QualityNibbleInEveryRecord) {
    // The nibble falls to 0 at quality 6 and below and is 1 at 7; both records carry the same
    // nibble.
    const struct { int32_t quality, nibble; } cases[] = {{100, 15}, {20, 3}, {6, 0}, {7, 1}, {0, 0}};
    for (const auto& c : cases) {
        Template t{};
        const int32_t result =
            kv::packFeatureTemplate(detection(c.quality, {{10, 40, 40, 1}, {20, 80, 80, 2}}), t.data());
        EXPECT_EQ(result, (c.quality << 8) + 2);
        EXPECT_EQ(t[2], c.quality);
        EXPECT_EQ(recordNibble(t, 0), c.nibble) << c.quality;
        EXPECT_EQ(recordNibble(t, 1), c.nibble) << c.quality;
    }
}

TEST(FeatureTemplate, WriteThenDecodeRoundTrip) {
    kv::DetectionResult written = detection(73, {});
    // Positions stay within 4 to 139 and 4 to 175, directions step by 37 modulo 360, and types
    // alternate between 1 and 2.
    for (int32_t k = 0; k < kv::kMaxDetectedMinutiae; ++k)
        written.minutiae[written.count++] = {(k * 37) % 360, 4 + (k * 11) % 136, 4 + (k * 7) % 172,
                                             static_cast<uint8_t>(1 + k % 2)};
    // 359 and 256 need nine bits, so these show the direction field keeps them whole.
    written.minutiae[1].direction = 359;
    written.minutiae[2].direction = 256;
    Template t{};
    // All 50 slots are filled, and the result is (73 << 8) + 50.
    EXPECT_EQ(kv::packFeatureTemplate(written, t.data()), (73 << 8) + 50);

    kv::MinutiaSet set{};
    ASSERT_EQ(kv::decodeTemplate(t.data(), set), 1);
    EXPECT_EQ(set.count, 50);
    EXPECT_EQ(set.capacity, 50);
    EXPECT_EQ(set.quality, 73);
    // The packer writes a frame of 128 x 152 template units.
    EXPECT_EQ(set.frameWidth, 128);
    EXPECT_EQ(set.frameHeight, 152);
    for (int32_t k = 0; k < 50; ++k) {
        const kv::DetectedMinutia& m = written.minutiae[k];
        EXPECT_EQ(set.minutiae[k].x, (5 * m.x) / 6) << k;
        EXPECT_EQ(set.minutiae[k].y, (5 * m.y) / 6) << k;
        EXPECT_EQ(set.minutiae[k].direction, m.direction) << k;
        EXPECT_EQ(set.minutiae[k].type, m.type) << k;
    }
}

// Each case changes one byte of a valid template. A zero byte 0 is refused and any other value
// accepted, byte 1 is not checked, and a count above 50 or quality above 100 is refused.
TEST(DecodeTemplate, RefusesWhatNoWriterProduces) {
    Template valid{};
    kv::packFeatureTemplate(detection(60, {{90, 50, 50, 1}}), valid.data());
    const struct {
        const char* name;
        int32_t offset;
        uint8_t value;
        int32_t expected;
    } cases[] = {
        {"as written", 0, 0x03, 1},  {"byte 0 zero", 0, 0x00, 0},   {"byte 0 other", 0, 0x7F, 1},
        {"byte 1 unchecked", 1, 0x00, 1}, {"count 50", 3, 50, 1},   {"count 51", 3, 51, 0},
        {"count 255", 3, 255, 0},    {"quality 100", 2, 100, 1},   {"quality 101", 2, 101, 0},
    };
    for (const auto& c : cases) {
        Template t = valid;
        t[c.offset] = c.value;
        kv::MinutiaSet set{};
        EXPECT_EQ(kv::decodeTemplate(t.data(), set), c.expected) << c.name;
        // capacity is set to 50 even when the template is refused.
        EXPECT_EQ(set.capacity, 50) << c.name;
    }

    // An all-zero template is refused, since its byte 0 is zero.
    Template zero{};
    kv::MinutiaSet set{};
    EXPECT_EQ(kv::decodeTemplate(zero.data(), set), 0);
}

TEST(DecodeTemplate, FrameBytesAndFieldExtraction) {
    Template t{};
    // A hand-built header in which bytes 4 and 5 become the frame width and height.
    t[0] = 0x03;
    t[2] = 50;
    t[3] = 2;
    t[4] = 100;
    t[5] = 120;
    // Bits 23 and 14 set: ignored. Then a direction above 359, kept as read.
    const uint8_t records[8] = {0x73, 0xC8, 0xE1, 0xDF, 0x00, 0x00, 0x3F, 0xE0};
    for (int32_t i = 0; i < 8; ++i) t[56 + i] = records[i];
    kv::MinutiaSet set{};
    ASSERT_EQ(kv::decodeTemplate(t.data(), set), 1);
    EXPECT_EQ(set.frameWidth, 100);
    EXPECT_EQ(set.frameHeight, 120);
    EXPECT_EQ(set.quality, 50);
    ASSERT_EQ(set.count, 2);
    EXPECT_EQ(set.minutiae[0].x, 115);
    EXPECT_EQ(set.minutiae[0].y, 145);
    EXPECT_EQ(set.minutiae[0].direction, 270);
    EXPECT_EQ(set.minutiae[0].type, kv::kBifurcation);
    EXPECT_EQ(set.minutiae[1].x, 0);
    EXPECT_EQ(set.minutiae[1].y, 0);
    EXPECT_EQ(set.minutiae[1].direction, 511);
    EXPECT_EQ(set.minutiae[1].type, kv::kRidgeEnding);
}

TEST(FeatureTemplate, WritesTheMinutiaeDetectedInTheThinnedImage) {
    // A fork at (70, 90): branches up from (69, 89) and (71, 89), stem down.
    kvtest::Skeleton s;
    s.set(70, 90);
    s.verticalLine(69, 83, 7);
    s.verticalLine(71, 83, 7);
    s.verticalLine(70, 91, 7);
    Template t;
    t.fill(0xAA);
    // Quality 100 with four minutiae gives (100 << 8) + 4.
    EXPECT_EQ(kv::writeFeatureTemplate(s.context(), t.data()), (100 << 8) + 4);

    kv::MinutiaSet set{};
    ASSERT_EQ(kv::decodeTemplate(t.data(), set), 1);
    ASSERT_EQ(set.count, 4);
    EXPECT_EQ(set.quality, 100);
    const struct { int32_t x, y; uint8_t type; } expected[] = {
        {57, 69, kv::kRidgeEnding}, {59, 69, kv::kRidgeEnding}, {58, 75, kv::kBifurcation}, {58, 80, kv::kRidgeEnding}};
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(set.minutiae[k].x, expected[k].x) << k;
        EXPECT_EQ(set.minutiae[k].y, expected[k].y) << k;
        EXPECT_EQ(set.minutiae[k].type, expected[k].type) << k;
    }
    EXPECT_EQ(set.minutiae[2].direction, 270);
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(recordNibble(t, k), 15) << k;
    // Bytes after the fourth record stay zero even though the buffer was filled with a nonzero
    // byte.
    for (int32_t i = 56 + 16; i < kv::kTemplateBytes; ++i) EXPECT_EQ(t[i], 0) << i;
}

}  // namespace
