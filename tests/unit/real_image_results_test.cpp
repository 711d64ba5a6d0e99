// What the library, as an application loads it, makes of every real capture:
// the feature template of each image, the enrolment template of each finger's
// first three impressions and the decisions against it, pinned in a fixture.
// Every build compares its own results with the same fixture, so the 32-bit
// DLL gives the same bytes as the native library.
#include "kvoptical.h"
#include "support/shared_library.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Template = std::array<unsigned char, KV_TEMPLATE_BYTES>;
using GetTz256Fn = int(KV_STDCALL*)(const unsigned char*, unsigned char*);
using GetMB256Fn = int(KV_STDCALL*)(const unsigned char*, const unsigned char*, const unsigned char*,
                                    unsigned char*);
using FingerMatch256Fn = int(KV_STDCALL*)(const unsigned char*, const unsigned char*, int);

// Hashes every byte of the template and prints the 64-bit result as sixteen zero-padded lowercase
// hex digits; the buffer of 17 leaves room for the terminator, so each fixture line stays short
// yet changes when any template byte does.
std::string digest(const Template& t) {
    uint64_t h = 14695981039346656037ull;  // 64-bit FNV-1a
    for (unsigned char b : t) h = (h ^ b) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// One captured image's result code and feature template; features start zeroed, so the digest only
// reflects what kvGetTz256 writes.
struct Impression {
    std::string name;  // <set>/<finger>_<impression>
    int result = 0;
    Template features{};
};

// Builds one text line per image and one per finger from the loaded library's exports, then
// compares the whole text line by line with the stored fixture.
TEST(RealImageResults, EveryBuildGivesThePinnedTemplatesAndDecisions) {
    KV_SKIP_WITHOUT_DATA();
    kvtest::SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << KV_SHARED_LIBRARY_PATH;
    // The three exports are found by their plain names, as an application would find them.
    const auto getTz256 = library.function<GetTz256Fn>("kvGetTz256");
    const auto getMB256 = library.function<GetMB256Fn>("kvGetMB256");
    const auto fingerMatch256 = library.function<FingerMatch256Fn>("kvFingerMatch256");
    ASSERT_TRUE(getTz256 && getMB256 && fingerMatch256);

    // Impressions by set and finger, in the order of their numbers.
    std::map<std::string, std::map<std::string, std::map<int, Impression>>> sets;
    std::ostringstream results;
    // For a path <set>/<folder>/<finger>_<n>, the set is the name two directories up and the stem
    // holds finger and impression number.
    for (const std::string& path : kvtest::capturedImagePaths()) {
        const std::filesystem::path file(path);
        const std::string set = file.parent_path().parent_path().filename().string();
        const std::string stem = file.stem().string();
        const size_t underscore = stem.find('_');
        ASSERT_NE(underscore, std::string::npos) << path;
        const auto image = kvtest::readPgm(path);
        ASSERT_TRUE(image && image->pixels.size() == KV_IMAGE_BYTES) << path;
        Impression impression{set + "/" + stem};
        impression.result = getTz256(image->pixels.data(), impression.features.data());
        // The tz lines come out in the order capturedImagePaths returns them, and the fixture
        // comparison is by position, so that order must not change between builds.
        results << "tz " << impression.name << ' ' << impression.result << ' ' << digest(impression.features) << '\n';
        // The number after the underscore is read with atoi and used as an int key, so impression
        // 10 sorts after 9 rather than after 1; sets and fingers sort as strings, and a repeated
        // name overwrites the earlier entry.
        sets[set][stem.substr(0, underscore)][std::atoi(stem.c_str() + underscore + 1)] = impression;
    }

    for (const auto& [set, fingers] : sets) {
        for (const auto& [finger, impressions] : fingers) {
            // Fingers with fewer than three impressions produce no mb line at all.
            if (impressions.size() < 3) continue;
            auto it = impressions.begin();
            // The three lowest-numbered impressions form the enrolment; the iterator is left on
            // the fourth, where the genuine checks start.
            const Template& first = (it++)->second.features;
            const Template& second = (it++)->second.features;
            const Template& third = (it++)->second.features;
            Template enrolled{};
            const int result = getMB256(first.data(), second.data(), third.data(), enrolled.data());
            results << "mb " << set << '/' << finger << ' ' << result << ' ' << digest(enrolled) << " genuine ";
            for (; it != impressions.end(); ++it)
                results << (fingerMatch256(enrolled.data(), it->second.features.data(), 3) == 0 ? '1' : '0');
            results << " impostor ";
            // Impostor checks use the lowest-numbered impression of every other finger in the same
            // set, in key order.
            for (const auto& [other, otherImpressions] : fingers)
                if (other != finger)
                    results << (fingerMatch256(enrolled.data(), otherImpressions.begin()->second.features.data(),
                                               3) == 0
                                    ? '1'
                                    : '0');
            results << '\n';
        }
    }

    const std::string fixture = kvtest::fixtureDir() + "/real_image_results.txt";
    // With the variable set, the run overwrites the fixture with its own results and skips, so
    // nothing is compared in that run.
    if (std::getenv("KV_WRITE_FIXTURES")) {
        std::ofstream(fixture, std::ios::binary) << results.str();
        GTEST_SKIP() << "wrote " << fixture;
    }
    const std::vector<uint8_t> expectedBytes = kvtest::readFileBytes(fixture);
    // An empty or unreadable fixture is treated as missing.
    ASSERT_FALSE(expectedBytes.empty()) << fixture << " is missing: run the native tests with KV_WRITE_FIXTURES=1";
    std::istringstream expected(std::string(expectedBytes.begin(), expectedBytes.end()));
    std::istringstream got(results.str());
    std::string expectedLine, gotLine;
    int lines = 0;
    while (std::getline(expected, expectedLine)) {
        // A fatal assertion here stops at the first line the build did not produce, while
        // differing lines are each reported and counted.
        ASSERT_TRUE(std::getline(got, gotLine)) << "missing result for: " << expectedLine;
        EXPECT_EQ(gotLine, expectedLine);
        ++lines;
    }
    EXPECT_FALSE(std::getline(got, gotLine)) << "result not in the fixture: " << gotLine;
    EXPECT_GT(lines, 0);
}

}  // namespace
