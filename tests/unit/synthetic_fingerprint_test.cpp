// The synthetic fingerprint generator: the same bytes for the same seed (here
// and in every other build, through a checksum of one image), images the
// sensor could give, and impressions that the library's own extraction and
// matcher take for one finger and tell apart from other fingers.
#include "synthetic/portable_math.h"
#include "synthetic/synthetic_fingerprint.h"

#include "algorithm/features/feature_template.h"
#include "algorithm/features/matcher.h"
#include "algorithm/image/extraction_pipeline.h"
#include "algorithm/image/segmentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

using Template = std::array<uint8_t, kv::kTemplateBytes>;

template <typename Container>
uint64_t fnv1a(const Container& values) {
    uint64_t hash = 0xCBF29CE484222325ULL;
    const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
    for (std::size_t i = 0; i < values.size() * sizeof(values[0]); ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ULL;
    return hash;
}

TEST(PortableMath, AgreesWithTheCLibraryToWithinRounding) {
    for (double x = -20.0; x <= 20.0; x += 0.0137) {
        EXPECT_NEAR(kvsynth::portableSin(x), std::sin(x), 1e-13) << x;
        EXPECT_NEAR(kvsynth::portableCos(x), std::cos(x), 1e-13) << x;
        EXPECT_NEAR(kvsynth::portableExp(x), std::exp(x), 1e-13 * std::exp(x)) << x;
        for (double y : {-3.0, -0.001, 0.0, 0.5, 7.0})
            EXPECT_NEAR(kvsynth::portableAtan2(y, x), std::atan2(y, x), 1e-13) << y << ", " << x;
    }
    EXPECT_EQ(kvsynth::portableAtan2(0.0, 0.0), 0.0);
    EXPECT_NEAR(kvsynth::portableAtan2(1.0, 0.0), kvsynth::kPi / 2, 1e-15);
    EXPECT_NEAR(kvsynth::portableAtan2(-1.0, -1e-300), -kvsynth::kPi / 2, 1e-15);
    EXPECT_EQ(kvsynth::portableExp(-800.0), 0.0);
}

TEST(SyntheticFingerprint, TheSameSeedGivesTheSameBytesAndOtherSeedsOtherFingers) {
    const kvsynth::MasterFinger master = kvsynth::generateMaster(7, 3);
    const kvsynth::MasterFinger again = kvsynth::generateMaster(7, 3);
    EXPECT_EQ(master.ridges, again.ridges);
    EXPECT_EQ(master.fingerClass, again.fingerClass);
    EXPECT_EQ(kvsynth::renderImpression(master, 2), kvsynth::renderImpression(again, 2));

    EXPECT_NE(kvsynth::renderImpression(master, 1), kvsynth::renderImpression(master, 2));
    EXPECT_NE(kvsynth::generateMaster(8, 3).ridges, master.ridges);
    EXPECT_NE(kvsynth::generateMaster(7, 4).ridges, master.ridges);
}

// The bytes of one master and one impression, as every build must draw them:
// a build whose compiler or C library changed the arithmetic fails here.
TEST(SyntheticFingerprint, DrawsTheRecordedBytesInEveryBuild) {
    const kvsynth::MasterFinger master = kvsynth::generateMaster(1, 1);
    EXPECT_EQ(fnv1a(master.ridges), 0xD17F5D28EC8AD55BULL);
    EXPECT_EQ(fnv1a(kvsynth::renderImpression(master, 1)), 0xB9FD2BDA388F3C30ULL);
}

TEST(SyntheticFingerprint, ImagesHaveTheSensorsSizeWithDarkRidgesOnALightBackground) {
    const kvsynth::MasterFinger master = kvsynth::generateMaster(5, 1);
    ASSERT_EQ(master.ridges.size(), std::size_t{kvsynth::kMasterWidth} * kvsynth::kMasterHeight);
    for (int32_t impression = 1; impression <= 3; ++impression) {
        const std::vector<uint8_t> image = kvsynth::renderImpression(master, impression);
        ASSERT_EQ(image.size(), std::size_t{kvsynth::kImageBytes});
        const auto dark = std::count_if(image.begin(), image.end(), [](uint8_t p) { return p < 110; });
        const auto light = std::count_if(image.begin(), image.end(), [](uint8_t p) { return p > 190; });
        EXPECT_GT(dark, kvsynth::kImageBytes / 8) << impression;
        EXPECT_GT(light, kvsynth::kImageBytes / 4) << impression;
    }
}

// A finger coming down on the glass: its print grows frame by frame, the
// library's presence test finds a finger once enough of it touches, and the
// last frame is the impression itself.
TEST(SyntheticFingerprint, AFingerComingDownGrowsIntoItsImpression) {
    const kvsynth::MasterFinger master = kvsynth::generateMaster(3, 2);
    const kvsynth::ImpressionParameters parameters = kvsynth::drawImpressionParameters(master, 1);
    std::vector<int64_t> ridgePixels;
    std::vector<int32_t> present;
    for (double progress : {0.0, 0.5, 1.0}) {
        const std::vector<uint8_t> image =
            kvsynth::renderImpression(master, kvsynth::touchingDown(parameters, progress));
        ridgePixels.push_back(std::count_if(image.begin(), image.end(), [](uint8_t p) { return p < 110; }));
        present.push_back(kv::isFingerPresent(image.data()));
    }
    EXPECT_LT(ridgePixels[0], ridgePixels[1]);
    EXPECT_LT(ridgePixels[1], ridgePixels[2]);
    EXPECT_EQ(present[0], -1);
    EXPECT_EQ(present[2], 0);
    EXPECT_EQ(kvsynth::renderImpression(master, kvsynth::touchingDown(parameters, 1.0)),
              kvsynth::renderImpression(master, 1));
}

TEST(SyntheticFingerprint, RefusesAMasterWithoutRidges) {
    EXPECT_THROW(kvsynth::renderImpression(kvsynth::MasterFinger{}, 1), std::invalid_argument);
}

// Three impressions of each of five fingers through the library's extraction
// and matcher: the impressions of one finger match each other, those of
// different fingers do not.
TEST(SyntheticFingerprint, ImpressionsOfOneFingerMatchAndOfOthersDoNot) {
    constexpr int32_t kFingers = 5;
    constexpr int32_t kImpressions = 3;
    std::vector<std::vector<Template>> templates(kFingers);
    int32_t extracted = 0;
    for (int32_t finger = 0; finger < kFingers; ++finger) {
        const kvsynth::MasterFinger master = kvsynth::generateMaster(11, finger + 1);
        for (int32_t impression = 1; impression <= kImpressions; ++impression) {
            const std::vector<uint8_t> image = kvsynth::renderImpression(master, impression);
            Template t{};
            if (kv::extractFeatures(image.data(), t.data()) == kv::kExtractionOk) ++extracted;
            templates[finger].push_back(t);
        }
    }
    EXPECT_GE(extracted, kFingers * kImpressions - 2) << extracted << " of " << kFingers * kImpressions << " extracted";

    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    const int32_t threshold = kv::securityThreshold(3);
    int32_t genuine = 0, genuineMatched = 0, impostor = 0, impostorMatched = 0;
    for (int32_t a = 0; a < kFingers; ++a)
        for (int32_t b = a; b < kFingers; ++b)
            for (int32_t i = 0; i < kImpressions; ++i)
                for (int32_t j = 0; j < kImpressions; ++j) {
                    if (a == b && j <= i) continue;
                    const int32_t score =
                        kv::matchTemplates(templates[a][i].data(), templates[b][j].data(), scratch.data());
                    if (a == b) {
                        ++genuine;
                        genuineMatched += score >= threshold;
                    } else {
                        ++impostor;
                        impostorMatched += score >= threshold;
                    }
                }
    EXPECT_GE(genuineMatched * 10, genuine * 8) << genuineMatched << " of " << genuine << " genuine pairs matched";
    EXPECT_EQ(impostorMatched, 0) << impostorMatched << " of " << impostor << " impostor pairs matched";
}

}  // namespace
