// The statistics behind kvfp eval, checked with made-up scores.
#include "evaluation.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kvfp {
namespace {

TEST(SampleNameTest, ReadsFingerAndImpression) {
    const auto name = parseSampleName("104_3.pgm");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->finger, "104");
    EXPECT_EQ(name->impression, 3);

    const auto underscored = parseSampleName("left_index_12.raw");
    ASSERT_TRUE(underscored);
    EXPECT_EQ(underscored->finger, "left_index");
    EXPECT_EQ(underscored->impression, 12);

    for (const char* bad : {"104.pgm", "_3.pgm", "104_.pgm", "104_x.pgm", "104_0.pgm", "104_-1.pgm", "README"})
        EXPECT_FALSE(parseSampleName(bad)) << bad;
}

std::vector<SampleName> fingers(int fingerCount, int impressions) {
    std::vector<SampleName> samples;
    for (int f = 0; f < fingerCount; ++f)
        for (int i = 1; i <= impressions; ++i) samples.push_back({std::to_string(101 + f), i});
    return samples;
}

TEST(PairEnumerationTest, FollowsTheCompetitionProtocol) {
    // 5 fingers x 8 impressions: 5 x 28 genuine pairs and 5 x 4 / 2 impostor pairs.
    const auto pairs = enumeratePairs(fingers(5, 8), false);
    const auto genuine = std::count_if(pairs.begin(), pairs.end(),
                                       [](const ComparisonPair& p) { return p.kind == PairKind::Genuine; });
    EXPECT_EQ(genuine, 140);
    EXPECT_EQ(pairs.size() - static_cast<size_t>(genuine), 10u);

    const auto both = enumeratePairs(fingers(5, 8), true);
    EXPECT_EQ(both.size(), 2 * pairs.size());
}

TEST(PairEnumerationTest, OrdersImpressionsAndUsesFirstImpressionsForImpostors) {
    // Listed out of order; finger "b" lacks impression 1, so its lowest (2) stands in.
    const std::vector<SampleName> samples = {{"a", 2}, {"b", 3}, {"a", 1}, {"b", 2}, {"c", 1}};
    const std::vector<ComparisonPair> expected = {
        {2, 0, PairKind::Genuine},   // a_1 with a_2
        {3, 1, PairKind::Genuine},   // b_2 with b_3
        {2, 3, PairKind::Impostor},  // a_1 with b_2
        {2, 4, PairKind::Impostor},  // a_1 with c_1
        {3, 4, PairKind::Impostor},  // b_2 with c_1
    };
    EXPECT_EQ(enumeratePairs(samples, false), expected);

    const auto both = enumeratePairs(samples, true);
    ASSERT_EQ(both.size(), 10u);
    EXPECT_EQ(both[0], (ComparisonPair{2, 0, PairKind::Genuine}));
    EXPECT_EQ(both[1], (ComparisonPair{0, 2, PairKind::Genuine}));
}

TEST(IdentificationTrialsTest, EnrolsEachFingersFirstUsableImpressionAndProbesTheRest) {
    // a: impression 1 unusable, so a_2 is enrolled and a_1 (failed) and a_3 are probes.
    // b: nothing usable, left out. c: one impression, enrolled, no probe.
    const std::vector<SampleName> samples = {{"a", 3}, {"b", 1}, {"a", 1}, {"c", 1}, {"a", 2}, {"b", 2}};
    const std::vector<bool> usable = {true, false, false, true, true, false};
    const IdentificationTrials trials = identificationTrials(samples, usable);
    EXPECT_EQ(trials.enrolled, (std::vector<std::size_t>{4, 3}));
    ASSERT_EQ(trials.probes.size(), 2u);
    EXPECT_EQ(trials.probes[0].sample, 2u);
    EXPECT_EQ(trials.probes[1].sample, 0u);
    EXPECT_EQ(trials.probes[0].enrolledPosition, 0u);
    EXPECT_EQ(trials.probes[1].enrolledPosition, 0u);
    EXPECT_EQ(trials.fingersNotEnrolled, 1u);

    // The competition sets: 5 fingers x 8 impressions, all usable.
    const IdentificationTrials full = identificationTrials(fingers(5, 8), std::vector<bool>(40, true));
    EXPECT_EQ(full.enrolled.size(), 5u);
    EXPECT_EQ(full.probes.size(), 35u);
    EXPECT_EQ(full.probes.back().enrolledPosition, 4u);
}

TEST(ErrorRateTest, UsesTheLibraryDecision) {
    const std::vector<int32_t> genuine = {0, 15, 16, 42, 70, 100};
    const std::vector<int32_t> impostor = {0, 0, 1, 16, 41};
    // At 16: genuine 0 and 15 refused; impostor 16 and 41 accepted.
    EXPECT_DOUBLE_EQ(falseNonMatchRate(genuine, 16), 2.0 / 6);
    EXPECT_DOUBLE_EQ(falseMatchRate(impostor, 16), 2.0 / 5);
    // A threshold of 0 still refuses a score of 0.
    EXPECT_DOUBLE_EQ(falseNonMatchRate(genuine, 0), 1.0 / 6);
    EXPECT_DOUBLE_EQ(falseMatchRate(impostor, 0), 3.0 / 5);

    const auto points = operatingPoints(genuine, impostor, {16, 28, 42, 66, 70});
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points[2].threshold, 42);
    EXPECT_DOUBLE_EQ(points[2].falseNonMatchRate, 3.0 / 6);
    EXPECT_DOUBLE_EQ(points[2].falseMatchRate, 0.0);
    EXPECT_DOUBLE_EQ(points[4].falseNonMatchRate, 4.0 / 6);

    EXPECT_EQ(falseNonMatchRate({}, 42), 0.0);
    EXPECT_EQ(falseMatchRate({}, 42), 0.0);
}

TEST(EqualErrorRateTest, SeparatedScoresGiveZero) {
    const auto eer = equalErrorRate({50, 60, 70}, {10, 20, 30});
    ASSERT_TRUE(eer.defined);
    EXPECT_DOUBLE_EQ(eer.rate, 0.0);
    EXPECT_DOUBLE_EQ(eer.threshold, 31.0);  // the first threshold where FMR has dropped to 0
}

TEST(EqualErrorRateTest, CurvesMeetingAtAThreshold) {
    // From 21 to 30 both rates are 1/2.
    const auto eer = equalErrorRate({10, 40}, {20, 30});
    ASSERT_TRUE(eer.defined);
    EXPECT_DOUBLE_EQ(eer.rate, 0.5);
    EXPECT_DOUBLE_EQ(eer.threshold, 21.0);
}

TEST(EqualErrorRateTest, InterpolatesBetweenThresholds) {
    // t = 0 accepts everything (FMR 1, FNMR 0); at t = 1 FMR is 0 and FNMR
    // 1/2. The lines cross at t = 2/3 with both rates 1/3.
    const auto eer = equalErrorRate({0, 50}, {0, 0});
    ASSERT_TRUE(eer.defined);
    EXPECT_NEAR(eer.rate, 1.0 / 3, 1e-12);
    EXPECT_NEAR(eer.threshold, 2.0 / 3, 1e-12);

    // Crossing within a step higher up: at 40 FNMR 0.25, FMR 0.5; at 41 FNMR 0.5, FMR 0.
    const auto mid = equalErrorRate({39, 40, 60, 60}, {40, 40, 10, 10});
    ASSERT_TRUE(mid.defined);
    // FNMR - FMR: -0.25 at 40, 0.5 at 41: f = 1/3; rate = 0.5 - 1/3 * 0.5.
    EXPECT_NEAR(mid.threshold, 40 + 1.0 / 3, 1e-12);
    EXPECT_NEAR(mid.rate, 1.0 / 3, 1e-12);
}

TEST(EqualErrorRateTest, UndefinedWithoutBothKinds) {
    EXPECT_FALSE(equalErrorRate({}, {1, 2}).defined);
    EXPECT_FALSE(equalErrorRate({1, 2}, {}).defined);
}

TEST(SummaryTest, CountsExtremesMeanAndMedian) {
    const Summary odd = summarise({7, 1, 4});
    EXPECT_EQ(odd.count, 3u);
    EXPECT_EQ(odd.minimum, 1);
    EXPECT_EQ(odd.maximum, 7);
    EXPECT_DOUBLE_EQ(odd.mean, 4.0);
    EXPECT_DOUBLE_EQ(odd.median, 4.0);
    EXPECT_DOUBLE_EQ(summarise({1, 2, 10, 3}).median, 2.5);
    EXPECT_EQ(summarise({}).count, 0u);
}

TEST(HistogramTest, ClampsToTheOuterBins) {
    const auto bins = histogram({-5, 0, 9, 10, 55, 99, 100, 250}, 0, 10, 11);
    ASSERT_EQ(bins.size(), 11u);
    EXPECT_EQ(bins[0], 3u);   // -5, 0, 9
    EXPECT_EQ(bins[1], 1u);   // 10
    EXPECT_EQ(bins[5], 1u);   // 55
    EXPECT_EQ(bins[9], 1u);   // 99
    EXPECT_EQ(bins[10], 2u);  // 100 and everything above
}

}  // namespace
}  // namespace kvfp
