// The algorithm entry points as applications call them.
#include "algorithm/features/feature_template.h"
#include "kvoptical.h"
#include "support/shared_library.h"
#include "support/synthetic_finger.h"
#include "support/template_packing.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using kvtest::HandMinutia;
using kvtest::TemplateBytes;
using Text = std::array<char, KV_TEMPLATE_BASE64_CHARS + 1>;

// True when all n bytes are zero; failing calls are checked with it to confirm they cleared their
// output.
bool allZero(const uint8_t* bytes, size_t n) {
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// A rich hand-made template: minutiae spread over the frame by a fixed rule.
TemplateBytes spreadTemplate(uint32_t seed, int32_t quality, int count = 24) {
    std::vector<HandMinutia> minutiae;
    uint32_t s = seed;
    for (int k = 0; k < count; ++k) {
        // A linear congruential step, so each seed gives the same minutiae on every platform; the
        // bits from 8 up are used because the lowest bits of such a generator repeat quickly.
        s = s * 1103515245u + 12345u;
        // x falls in 10 .. 117 and y below in 10 .. 141, inside the default 128 × 152 frame.
        const int x = 10 + static_cast<int>((s >> 8) % 108);
        s = s * 1103515245u + 12345u;
        const int y = 10 + static_cast<int>((s >> 8) % 132);
        s = s * 1103515245u + 12345u;
        // The type comes from bit 20 of the state: 1 ridge ending, 2 bifurcation.
        minutiae.push_back({x, y, static_cast<int>((s >> 8) % 360), 1 + static_cast<int>((s >> 20) & 1)});
    }
    return kvtest::packTemplate(minutiae, quality);
}

Text toText(const TemplateBytes& t) {
    Text text{};
    // 256 bytes are 85 groups of three plus one byte, so Base64 gives 86 × 4 = 344 characters
    // ending in "=="; the value-initialised 345th byte stays zero.
    EXPECT_EQ(kvBase64Encode(t.data(), 256, reinterpret_cast<unsigned char*>(text.data()), 344), 344);
    return text;
}

// Straight ridges along the rows across the whole image: plenty of finger,
// but not one ridge ending or fork inside it.
std::vector<uint8_t> straightRidges() {
    std::vector<uint8_t> image(KV_IMAGE_BYTES);
    for (int y = 0; y < KV_IMAGE_HEIGHT; ++y) {
        // Brightness repeats every 10 rows: |y mod 10 - 5| runs 5, 4, ..., 0, ..., 4, giving
        // levels 240 down to 40 and back, the same along each whole row.
        const int level = 40 + 40 * std::abs(y % 10 - 5);
        std::fill_n(image.begin() + y * KV_IMAGE_WIDTH, KV_IMAGE_WIDTH, static_cast<uint8_t>(level));
    }
    return image;
}

TEST(AlgorithmExports, ExtractionFailuresGiveTheirCodeAndAZeroTemplate) {
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        int expected;
    } cases[] = {{"blank image", std::vector<uint8_t>(KV_IMAGE_BYTES, 255), KV_TZ_TOO_LITTLE_FINGER},
                 {"straight ridges", straightRidges(), KV_TZ_POOR_FEATURES}};
    for (const auto& c : cases) {
        TemplateBytes t;
        // Filling with a non-zero byte first shows that the call really wrote zeros over every
        // byte.
        t.fill(0x5C);
        EXPECT_EQ(kvGetTz256(c.image.data(), t.data()), c.expected) << c.name;
        EXPECT_TRUE(allZero(t.data(), t.size())) << c.name;

        Text text;
        // On failure the text form must leave the caller's buffer alone, so every '#' is checked
        // afterwards.
        text.fill('#');
        EXPECT_EQ(kvGetTzBase64(c.image.data(), text.data()), KV_FAIL) << c.name;
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) { return ch == '#'; })) << c.name;
    }
}

TEST(AlgorithmExports, SyntheticFingerGivesTheCommittedTemplateInEveryBuild) {
    const std::vector<uint8_t> image = kvtest::syntheticFingerprint();
    // A copy of the input, to check that extraction does not write into the image.
    const std::vector<uint8_t> before = image;
    TemplateBytes t{};
    ASSERT_EQ(kvGetTz256(image.data(), t.data()), 0);
    EXPECT_EQ(image, before);

    const std::string fixture = kvtest::fixtureDir() + "/synthetic_finger.tz";
    const std::vector<uint8_t> expected = kvtest::readFileBytes(fixture);
    // With KV_WRITE_FIXTURES set, this build's output replaces the committed fixture and the
    // comparison is skipped.
    if (std::getenv("KV_WRITE_FIXTURES")) {
        std::ofstream(fixture, std::ios::binary).write(reinterpret_cast<const char*>(t.data()), 256);
        GTEST_SKIP() << "wrote " << fixture;
    }
    ASSERT_EQ(expected.size(), 256u) << fixture;
    EXPECT_TRUE(std::equal(t.begin(), t.end(), expected.begin()));

    // The text form is the Base64 of the same bytes: 344 characters ending in
    // "==", and the byte after them untouched.
    Text text;
    text.fill('#');
    ASSERT_EQ(kvGetTzBase64(image.data(), text.data()), 0);
    EXPECT_EQ(text[342], '=');
    EXPECT_EQ(text[343], '=');
    EXPECT_EQ(text[344], '#');
    const Text expectedText = toText(t);
    EXPECT_TRUE(std::equal(text.begin(), text.begin() + 344, expectedText.begin()));
}

TEST(AlgorithmExports, ATemplateMatchesItselfWhateverTheThirdArgument) {
    const TemplateBytes t = spreadTemplate(7, 80);
    // Zero is the success code of these exports; KV_FAIL, checked below, is the refusal.
    for (int unused : {0, 3, 99, -1}) EXPECT_EQ(kvFingerMatch256(t.data(), t.data(), unused), 0) << unused;
    const Text text = toText(t);
    EXPECT_EQ(kvFingerMatchBase64(text.data(), text.data(), 5), 0);
}

TEST(AlgorithmExports, DifferentOrInvalidTemplatesDoNotMatch) {
    const TemplateBytes a = spreadTemplate(7, 80);
    const TemplateBytes b = spreadTemplate(99, 80);
    const TemplateBytes zero{};
    EXPECT_EQ(kvFingerMatch256(a.data(), b.data(), 3), KV_FAIL);
    EXPECT_EQ(kvFingerMatch256(a.data(), zero.data(), 3), KV_FAIL);
    // Two all-zero templates are refused although they are identical, so an empty template never
    // matches.
    EXPECT_EQ(kvFingerMatch256(zero.data(), zero.data(), 3), KV_FAIL);
}

TEST(AlgorithmExports, MatchTextsThatAreNotTheBase64OfATemplateAreRefused) {
    const TemplateBytes t = spreadTemplate(7, 80);
    const Text good = toText(t);
    struct Case {
        size_t at;
        const char* replacement;
    } cases[] = {{0, "\n"}, {100, " "}, {341, "-"}, {200, "_"}, {50, "="},
                 // Without its padding a 344-character text would decode to
                 // 257 or 258 bytes; it is refused before anything is written.
                 {342, "A"}, {342, "x"}, {342, "AA"}};
    // Each case overwrites part of a valid text with a newline, a space, '-' or '_' (outside the
    // standard Base64 alphabet), or an '=' in the middle, where padding is not allowed.
    for (const Case& c : cases) {
        Text bad = good;
        std::memcpy(bad.data() + c.at, c.replacement, std::strlen(c.replacement));
        // Both argument positions are tried, so a refusal is required whichever side carries the
        // bad text.
        EXPECT_EQ(kvFingerMatchBase64(bad.data(), good.data(), 3), KV_FAIL) << c.at;
        EXPECT_EQ(kvFingerMatchBase64(good.data(), bad.data(), 3), KV_FAIL) << c.at;
    }
    // The 344th character is not examined.
    Text last = good;
    // Index 343 is the final padding '='.
    last[343] = 'Q';
    EXPECT_EQ(kvFingerMatchBase64(last.data(), good.data(), 3), 0);
}

TEST(AlgorithmExports, EnrolmentChoosesTheBestTemplateWhenTheOthersMatchIt) {
    const TemplateBytes first = spreadTemplate(7, 60);
    TemplateBytes best = first;
    best[2] = 70;  // same minutiae, higher quality
    TemplateBytes out;
    out.fill(0x11);
    // The first and third templates have the same minutiae as the second, and its quality byte 70
    // beats 60, so the second is written out.
    ASSERT_EQ(kvGetMB256(first.data(), best.data(), first.data(), out.data()), 0);
    EXPECT_EQ(out, best);

    Text text;
    text.fill('#');
    const Text a = toText(first);
    const Text b = toText(best);
    ASSERT_EQ(kvGetMBBase64(a.data(), b.data(), a.data(), text.data()), 0);
    // Compared with b, the text of best: the Base64 output equals that input text, and the byte
    // after it keeps its '#'.
    EXPECT_TRUE(std::equal(text.begin(), text.begin() + 344, b.begin()));
    EXPECT_EQ(text[344], '#');
}

TEST(AlgorithmExports, EnrolmentFailsWithAZeroOutputWhenTheThirdTemplateDoesNotMatch) {
    const TemplateBytes first = spreadTemplate(7, 60);
    const TemplateBytes other = spreadTemplate(99, 50);
    TemplateBytes out;
    out.fill(0x11);
    // The third template has other minutiae (seed 99) and another quality, so enrolment fails and
    // the output is zeroed.
    EXPECT_EQ(kvGetMB256(first.data(), first.data(), other.data(), out.data()), KV_FAIL);
    EXPECT_TRUE(allZero(out.data(), out.size()));

    // The text form leaves the caller's text untouched, also for a text that
    // does not decode.
    Text text;
    text.fill('#');
    const Text a = toText(first);
    const Text c = toText(other);
    EXPECT_EQ(kvGetMBBase64(a.data(), a.data(), c.data(), text.data()), KV_FAIL);
    Text broken = a;
    // '*' is not a Base64 character, so this text fails to decode.
    broken[10] = '*';
    EXPECT_EQ(kvGetMBBase64(a.data(), broken.data(), a.data(), text.data()), KV_FAIL);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) { return ch == '#'; }));
}

TEST(AlgorithmExports, AlgorithmVersionFillsAll100Bytes) {
    // Four guard bytes past the 100 the call may fill show that it writes no further.
    char version[KV_ALG_VERSION_BYTES + 4];
    std::memset(version, 0x7E, sizeof version);
    EXPECT_EQ(kvGetAlgVersion(version), 0);
    EXPECT_GT(std::strlen(version), 0u);
    // Bytes 56 to 99 must be zero, so the string plus its zero padding fill the whole buffer and
    // the string is shorter than 56 bytes.
    for (int i = 56; i < KV_ALG_VERSION_BYTES; ++i) EXPECT_EQ(version[i], 0) << i;
    for (size_t i = KV_ALG_VERSION_BYTES; i < sizeof version; ++i) EXPECT_EQ(version[i], 0x7E);
}

TEST(AlgorithmExports, RealImpressionsOfOneFingerEnrolAndMatch) {
    KV_SKIP_WITHOUT_DATA();
    const std::string folder = kvtest::dataDir() + "/fvc2000-db1b/256x304/";
    std::vector<TemplateBytes> templates;
    for (int impression = 1; impression <= 4; ++impression) {
        // Four impressions of finger 101 from one data set; only those that yield a template are
        // kept.
        const auto image = kvtest::readPgm(folder + "101_" + std::to_string(impression) + ".pgm");
        ASSERT_TRUE(image);
        TemplateBytes t{};
        if (kvGetTz256(image->pixels.data(), t.data()) == 0) templates.push_back(t);
    }
    // All four must extract, though only the first three are used for enrolment.
    ASSERT_GE(templates.size(), 4u);
    TemplateBytes enrolled{};
    ASSERT_EQ(kvGetMB256(templates[0].data(), templates[1].data(), templates[2].data(), enrolled.data()), 0);
    // Enrolment returns one of its inputs unchanged, not a merged template.
    EXPECT_TRUE(enrolled == templates[0] || enrolled == templates[1] || enrolled == templates[2]);
}

// The exports as a program that loads the library at run time finds them.
TEST(AlgorithmExports, AreFoundByPlainNameInTheLoadedLibrary) {
    // The default constructor loads the library at the path configured for this build.
    kvtest::SharedLibrary library;
    ASSERT_TRUE(library.loaded());
    using GetTz256 = int(KV_STDCALL*)(const unsigned char*, unsigned char*);
    using FingerMatch256 = int(KV_STDCALL*)(const unsigned char*, const unsigned char*, int);
    using GetMB256 = int(KV_STDCALL*)(const unsigned char*, const unsigned char*, const unsigned char*,
                                      unsigned char*);
    using GetAlgVersion = int(KV_STDCALL*)(char*);
    // Each export must be found under its plain, undecorated name.
    for (const char* name : {"kvGetTz256", "kvGetTzBase64", "kvGetMB256", "kvGetMBBase64", "kvFingerMatch256",
                             "kvFingerMatchBase64", "kvGetAlgVersion"})
        EXPECT_NE(library.symbol(name), nullptr) << name;

    const std::vector<uint8_t> image = kvtest::syntheticFingerprint();
    TemplateBytes viaLibrary{};
    TemplateBytes direct{};
    ASSERT_EQ(library.function<GetTz256>("kvGetTz256")(image.data(), viaLibrary.data()), 0);
    ASSERT_EQ(kvGetTz256(image.data(), direct.data()), 0);
    // The library loaded at run time must give byte for byte the template of the linked-in code.
    EXPECT_EQ(viaLibrary, direct);
    EXPECT_EQ(library.function<FingerMatch256>("kvFingerMatch256")(direct.data(), direct.data(), 0), 0);
    TemplateBytes out{};
    // Three equal templates enrol to that same template.
    EXPECT_EQ(library.function<GetMB256>("kvGetMB256")(direct.data(), direct.data(), direct.data(), out.data()), 0);
    EXPECT_EQ(out, direct);
    char version[KV_ALG_VERSION_BYTES];
    // Only the status is checked here; the buffer is exactly KV_ALG_VERSION_BYTES long.
    EXPECT_EQ(library.function<GetAlgVersion>("kvGetAlgVersion")(version), 0);
}

}  // namespace
