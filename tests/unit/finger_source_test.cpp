// The fingers of the simulated sensor: scripts, synthetic people by seed,
// image files, and the order in which captures meet them.
#include "finger_source.h"

#include "support/temp_dir.h"
#include "synthetic/synthetic_fingerprint.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using kvfinger::Finger;
using kvfinger::ScriptStep;

// A person's finger by number. Impression 0 stands for that finger's next impression; any other
// number fixes the impression.
Finger person(int32_t number, int32_t impression = 0) { return Finger{Finger::Kind::Person, number, impression, 0}; }
// An image file by its zero-based position in the source's list, so scripts write position 0 as
// "#1".
Finger imageFile(size_t position) { return Finger{Finger::Kind::ImageFile, 1, 0, position}; }

// The raw sensor frame that the timeline shows at `ms` milliseconds.
std::vector<uint8_t> frame(const kv::sim::FingerTimeline& timeline, uint64_t ms) {
    std::vector<uint8_t> raw(kv::sim::kRawFrameBytes);
    timeline.frameAt(ms, raw.data());
    return raw;
}

std::vector<uint8_t> rawOf(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> raw(kv::sim::kRawFrameBytes);
    kv::sim::rawFrameFromImage(image.data(), raw.data());
    return raw;
}

// A frame with no finger on the sensor, every byte kBareGlassGrey.
const std::vector<uint8_t> kBareGlass(kv::sim::kRawFrameBytes, kv::sim::kBareGlassGrey);

TEST(FingerSource, ScriptsReadAsWritten) {
    // A step is a finger, or no finger ("none" and "lifted" alike), with a duration in ms after
    // "@". Without a duration the step lasts kForever. "4.2" means person 4, impression 2.
    EXPECT_EQ(kvfinger::parseScript("none@2000, 3@1500,lifted@500,4.2,#1@0"),
              (std::vector<ScriptStep>{{std::nullopt, 2000},
                                       {person(3), 1500},
                                       {std::nullopt, 500},
                                       {person(4, 2), kvfinger::kForever},
                                       {imageFile(0), 0}}));
    EXPECT_EQ(kvfinger::parseFingerList("1,1,none,#2,2.5"),
              (std::vector<std::optional<Finger>>{person(1), person(1), std::nullopt, imageFile(1), person(2, 5)}));
    // Writing a parsed list back gives the same text.
    EXPECT_EQ(kvfinger::fingerListText(kvfinger::parseFingerList("1,1,none,#2,2.5")), "1,1,none,#2,2.5");
}

TEST(FingerSource, MalformedScriptsAreRefused) {
    // Both parsers refuse empty text and empty elements, numbers of 0 or below, an impression that
    // is 0 or missing, "#0", durations that are negative or in exponent form, a number too large,
    // and a second dot.
    for (const char* text : {"", "3,,4", "0", "-1", "3.0", "3.", "#0", "#", "x", "3@", "3@-5", "3@1e3", "none@x",
                             "99999999999", "3.2.1"}) {
        EXPECT_THROW(kvfinger::parseScript(text), kvfinger::FingerSourceError) << text;
        EXPECT_THROW(kvfinger::parseFingerList(text), kvfinger::FingerSourceError) << text;
    }
}

TEST(FingerSource, APersonIsAMasterFingerOfTheSeedAndEachTouchItsNextImpression) {
    kvfinger::FingerSource source(7);
    const kvsynth::MasterFinger master = kvsynth::generateMaster(7, 3);
    // Each unfixed touch of person 3 renders the next impression of master finger 3 of seed 7,
    // starting at 1. The fixed impression 5 leaves that count alone, so the third call gives
    // impression 2.
    EXPECT_TRUE(source.image(person(3)) == kvsynth::renderImpression(master, 1));
    EXPECT_TRUE(source.image(person(3, 5)) == kvsynth::renderImpression(master, 5));  // a fixed one counts no touch
    EXPECT_TRUE(source.image(person(3)) == kvsynth::renderImpression(master, 2));

    kvfinger::FingerSource same(7);
    kvfinger::FingerSource otherSeed(8);
    // A new source of the same seed starts its count again at 1, while another seed gives another
    // finger.
    EXPECT_TRUE(same.image(person(3)) == kvsynth::renderImpression(master, 1));
    EXPECT_TRUE(otherSeed.image(person(3)) != kvsynth::renderImpression(master, 1));
    // There is no person 0.
    EXPECT_THROW(source.image(person(0)), kvfinger::FingerSourceError);
}

TEST(FingerSource, ImageFilesAreCheckedAndNumberedFromOne) {
    kvtest::TempDir dir;
    std::vector<uint8_t> image(kv::sim::kImageBytes);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    std::ofstream(dir.file("finger.raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::ofstream(dir.file("short.raw"), std::ios::binary) << "too short";

    // An image file is read as kImageBytes of raw pixels, and position 1 of a one-file list is out
    // of range.
    kvfinger::FingerSource good(1, {dir.file("finger.raw")});
    EXPECT_NO_THROW(good.checkImageFiles());
    EXPECT_TRUE(good.image(imageFile(0)) == image);
    EXPECT_THROW(good.image(imageFile(1)), kvfinger::FingerSourceError);  // #2 of one file

    for (const std::string& bad : {dir.file("short.raw"), dir.file("missing.pgm")}) {
        kvfinger::FingerSource source(1, {dir.file("finger.raw"), bad});
        // A second file that is too short or absent makes the check throw.
        EXPECT_THROW(source.checkImageFiles(), kvfinger::FingerSourceError) << bad;
    }
}

TEST(FingerSource, ATimelineShowsTheScriptStepByStep) {
    kvfinger::FingerSource source(3);
    const kv::sim::FingerTimeline timeline = source.timeline(kvfinger::parseScript("none@1000,1@500,lifted@300,2"));
    // The reference is a second source of the same seed, so its first touches of persons 1 and 2
    // render the impressions the timeline used.
    kvfinger::FingerSource reference(3);
    const std::vector<uint8_t> first = rawOf(reference.image(person(1)));
    const std::vector<uint8_t> second = rawOf(reference.image(person(2)));
    // The steps follow each other: bare glass for 0 to 999, person 1 for 1000 to 1499, lifted for
    // 1500 to 1799, then person 2 for good from 1800.
    EXPECT_TRUE(frame(timeline, 0) == kBareGlass);
    EXPECT_TRUE(frame(timeline, 999) == kBareGlass);
    EXPECT_TRUE(frame(timeline, 1000) == first);
    EXPECT_TRUE(frame(timeline, 1499) == first);
    EXPECT_TRUE(frame(timeline, 1500) == kBareGlass);
    EXPECT_TRUE(frame(timeline, 1800) == second);
    EXPECT_TRUE(frame(timeline, 1000000) == second);
}

TEST(FingerSource, EachCaptureMeetsTheNextFingerOfTheListInTurn) {
    const auto fingers = kvfinger::parseFingerList("1,2,none,1");
    kvfinger::FingerSource source(5);
    // Each capture shows bare glass for 200 ms, the finger for the next 400 ms (200 to 599), then
    // bare glass again.
    kvfinger::CaptureSequence sequence(source, fingers, 200, 400);
    kvfinger::FingerSource reference(5);
    // Round two goes on with the people's next impressions.
    for (int round = 0; round < 2; ++round)
        for (const std::optional<Finger>& finger : fingers) {
            // The reference is asked in the same order as the sequence. The second "1" of a round,
            // and each person in round two, therefore get the same next impression on both sides.
            const std::vector<uint8_t> expected = finger ? rawOf(reference.image(*finger)) : kBareGlass;
            const kv::sim::FingerTimeline capture = sequence.nextCapture();
            EXPECT_TRUE(frame(capture, 199) == kBareGlass);
            EXPECT_TRUE(frame(capture, 200) == expected);
            EXPECT_TRUE(frame(capture, 599) == expected);
            EXPECT_TRUE(frame(capture, 600) == kBareGlass);
        }
}

TEST(FingerSource, TheWholeListPlacesEachFingerAfterTheLiftOfTheOneBefore) {
    kvfinger::FingerSource source(5);
    kvfinger::CaptureSequence sequence(source, kvfinger::parseFingerList("1,2"), 200, 400);
    // Person 1 shows from 200 to 599. After another 200 ms of bare glass, person 2 shows from 800
    // to 1199, and bare glass stays after the last lift.
    const kv::sim::FingerTimeline timeline = sequence.wholeList();
    kvfinger::FingerSource reference(5);
    EXPECT_TRUE(frame(timeline, 100) == kBareGlass);
    EXPECT_TRUE(frame(timeline, 300) == rawOf(reference.image(person(1))));
    EXPECT_TRUE(frame(timeline, 700) == kBareGlass);
    EXPECT_TRUE(frame(timeline, 900) == rawOf(reference.image(person(2))));
    EXPECT_TRUE(frame(timeline, 1300) == kBareGlass);
    EXPECT_TRUE(frame(timeline, 100000) == kBareGlass);
}

TEST(FingerSource, TheAttendanceDemoOrder) {
    // The demo list for two people, pinned as text.
    EXPECT_EQ(kvfinger::fingerListText(kvfinger::attendanceDemoFingers(2)), "1,1,1,2,2,2,1,2,1,2,3,1");
}

}  // namespace
