/*
 * Tests enrolment's choice of one 256-byte template from two to ten samples placed side by side. A
 * scripted scorer returns each second template's byte 44 and logs every call, which shows which
 * template was chosen, which comparisons were made and in what order. The rules checked are:
 * counts outside 2..10 return 0 with the output and scorer untouched; the first template of
 * highest quality (byte 2) is copied out; it needs at least 6 minutiae (byte 3) and quality 20
 * before any comparison; then, as the first template, it must score at least 50 against each other
 * sample, stopping at the first that does not. A final test repeats this with the real matcher.
 */
#include "algorithm/features/enrolment.h"
#include "algorithm/features/enrolment_internal.h"
#include "algorithm/features/matcher.h"
#include "support/template_packing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using kvtest::HandMinutia;
using kvtest::packTemplate;
using kvtest::TemplateBytes;

// A scoring stand-in: every template carries the score it should get as the
// second template in byte 44 (a byte the matcher never reads). Each call is
// logged.
struct ScoreCall {
    const uint8_t* first;
    const uint8_t* second;
};
// Global call log, cleared by select before each run.
std::vector<ScoreCall> scoreCalls;

// The third argument is ignored, and the result is taken only from the second template.
int32_t scoreFromByte44(const uint8_t* first, const uint8_t* second, uint8_t*) {
    scoreCalls.push_back({first, second});
    return second[44];
}

// n templates side by side; quality, count and the scripted score per template.
struct Samples {
    std::vector<uint8_t> bytes;
    // Templates are laid out at a stride of 256 bytes.
    const uint8_t* at(int32_t k) const { return bytes.data() + 256 * k; }
};

Samples samples(const std::vector<int32_t>& qualities, const std::vector<int32_t>& counts,
                const std::vector<int32_t>& scores) {
    Samples s;
    for (size_t k = 0; k < qualities.size(); ++k) {
        TemplateBytes t{};
        t[0] = 0x03;
        t[1] = 0x02;
        t[2] = static_cast<uint8_t>(qualities[k]);
        t[3] = static_cast<uint8_t>(counts[k]);
        t[44] = static_cast<uint8_t>(scores[k]);
        // Byte 56 + k differs between samples, so a byte comparison can tell which one was copied
        // out.
        t[56 + static_cast<int>(k)] = static_cast<uint8_t>(0xA0 + k);  // tells them apart
        s.bytes.insert(s.bytes.end(), t.begin(), t.end());
    }
    return s;
}

struct Selection {
    int32_t result;
    std::vector<uint8_t> output;
};

Selection select(const Samples& s, int32_t n) {
    scoreCalls.clear();
    // The output is filled with 0x5A so that a refusal that leaves it alone can be seen.
    Selection run{0, std::vector<uint8_t>(256, 0x5A)};
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    run.result = kv::selectEnrolmentTemplateWith(s.bytes.data(), n, run.output.data(), scratch.data(), scoreFromByte44);
    return run;
}

bool outputIs(const Selection& run, const uint8_t* expected) { return std::memcmp(run.output.data(), expected, 256) == 0; }

TEST(Enrolment, SampleCountsOutsideTwoToTenAreRefusedWithoutTouchingTheOutput) {
    // Eleven samples are built so that even n = 11 only reads real data.
    const Samples s = samples(std::vector<int32_t>(11, 60), std::vector<int32_t>(11, 20), std::vector<int32_t>(11, 100));
    for (int32_t n : {-1, 0, 1, 11}) {
        const Selection run = select(s, n);
        EXPECT_EQ(run.result, 0) << n;
        EXPECT_TRUE(std::all_of(run.output.begin(), run.output.end(), [](uint8_t b) { return b == 0x5A; })) << n;
        EXPECT_TRUE(scoreCalls.empty()) << n;
    }
    EXPECT_EQ(select(s, 2).result, 1);
    EXPECT_EQ(select(s, 10).result, 1);
}

TEST(Enrolment, ChoosesTheFirstOfHighestQualityAndComparesItAsTheFirstTemplate) {
    const Samples s = samples({40, 55, 55}, {20, 20, 20}, {100, 100, 100});
    // Samples 1 and 2 tie at quality 55, and the first of them, sample 1, is chosen and compared
    // with 0 and then 2, never with itself.
    const Selection run = select(s, 3);
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(outputIs(run, s.at(1)));
    ASSERT_EQ(scoreCalls.size(), 2u);
    EXPECT_EQ(scoreCalls[0].first, s.at(1));
    EXPECT_EQ(scoreCalls[0].second, s.at(0));
    EXPECT_EQ(scoreCalls[1].first, s.at(1));
    EXPECT_EQ(scoreCalls[1].second, s.at(2));
    // All qualities 0: the first.
    const Selection zero = select(samples({0, 0}, {20, 20}, {100, 100}), 2);
    // With all qualities 0 the first sample is chosen and then refused because its quality is
    // below 20.
    EXPECT_EQ(zero.result, 0);  // quality below 20
    EXPECT_EQ(zero.output[56], 0xA0);
}

TEST(Enrolment, ChosenTemplateNeedsSixMinutiaeAndQualityTwenty) {
    const struct { int32_t count, quality, accepted; } cases[] = {
        {5, 90, 0}, {6, 20, 1}, {6, 19, 0}, {50, 100, 1}, {0, 60, 0}};
    for (const auto& c : cases) {
        // The second sample's quality of 1 makes the first one chosen, so only its count and
        // quality decide.
        const Samples s = samples({c.quality, 1}, {c.count, 50}, {100, 100});
        const Selection run = select(s, 2);
        EXPECT_EQ(run.result, c.accepted) << c.count << "/" << c.quality;
        // The chosen template is in the output either way.
        EXPECT_TRUE(outputIs(run, s.at(0))) << c.count << "/" << c.quality;
        if (!c.accepted) {
            EXPECT_TRUE(scoreCalls.empty());
        }
    }
}

TEST(Enrolment, EveryOtherSampleMustScoreAtLeastFifty) {
    // The chosen sample's own score of 0 is never read; 50 is enough and 49 is not.
    EXPECT_EQ(select(samples({60, 30, 30}, {20, 20, 20}, {0, 50, 50}), 3).result, 1);
    EXPECT_EQ(select(samples({60, 30, 30}, {20, 20, 20}, {0, 50, 49}), 3).result, 0);
    // Refused at the first score below 50: later samples are not compared.
    const Samples s = samples({30, 60, 30, 30}, {20, 20, 20, 20}, {49, 0, 100, 100});
    const Selection run = select(s, 4);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(scoreCalls.size(), 1u);
    EXPECT_TRUE(outputIs(run, s.at(1)));
}

// With the real matcher.
std::vector<HandMinutia> someMinutiae() {
    std::vector<HandMinutia> m;
    for (int32_t k = 0; k < 24; ++k)
        m.push_back({14 + (k * 37) % 100, 14 + (k * 53) % 124, (k * 71) % 360, 1 + (k % 3 == 0)});
    return m;
}

TEST(Enrolment, RealMatcherAcceptsCopiesOfOneFingerAndCopiesTheChosenBytes) {
    // Both templates hold the same minutiae, packed with 45 and 70 respectively, and the output
    // must equal b byte for byte.
    const TemplateBytes a = packTemplate(someMinutiae(), 45);
    const TemplateBytes b = packTemplate(someMinutiae(), 70);
    std::vector<uint8_t> block(a.begin(), a.end());
    block.insert(block.end(), b.begin(), b.end());
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    std::vector<uint8_t> output(256, 0);
    EXPECT_EQ(kv::selectEnrolmentTemplate(block.data(), 2, output.data(), scratch.data()), 1);
    EXPECT_TRUE(std::equal(output.begin(), output.end(), b.begin()));

    // An empty (all-zero) sample scores 0 and makes enrolment fail.
    std::fill(block.begin(), block.begin() + 256, uint8_t{0});
    EXPECT_EQ(kv::selectEnrolmentTemplate(block.data(), 2, output.data(), scratch.data()), 0);
}

}  // namespace
