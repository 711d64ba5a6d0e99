// Fingers for the simulated sensor: who is "at the sensor" and when. A
// person is a master finger of the synthetic generator (person N of a seed;
// each time the person touches the glass, the next impression of that
// finger), or a finger is an image file. A script says what lies on the
// glass over time (no finger, a finger placed, lifted, another finger); a
// capture sequence gives each capture the next finger of a list, the way a
// queue of people walks up to an attendance terminal.
//
//   kvfinger::FingerSource source(seed, imageFiles);
//   sensor->setTimeline(source.timeline(kvfinger::parseScript("none@2000,3@1500,lifted@500,4")));
#pragma once

#include "platform/sim/finger_timeline.h"
#include "synthetic/synthetic_fingerprint.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvfinger {

constexpr uint32_t kForever = kv::sim::FingerTimeline::kForever;

// A script or a finger that cannot be used (the text says why).
class FingerSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One finger.
struct Finger {
    enum class Kind { Person, ImageFile };
    Kind kind = Kind::Person;
    int32_t person = 1;      // Person: master finger number of the seed, from 1
    int32_t impression = 0;  // Person: this impression (from 1), or 0 for the person's next one
    size_t image = 0;        // ImageFile: position in the source's image list, from 0

    bool operator==(const Finger&) const = default;
};

// What lies on the glass for a while: the bare glass, or a finger.
struct ScriptStep {
    std::optional<Finger> finger;  // none: no finger (before it comes, or lifted)
    uint32_t durationMs = kForever;

    bool operator==(const ScriptStep&) const = default;
};

// A finger in words: "3" (person 3, next impression), "3.2" (person 3,
// impression 2) or "#2" (the second image file, counted from 1).
// FingerSourceError for anything else.
Finger parseFinger(const std::string& text);

// A script: steps separated by commas, each "WHAT" or "WHAT@MS" where WHAT is
// "none", "lifted" (the same: no finger) or a finger; a step without a
// duration lasts for ever. "none@2000,3@1500,lifted@500,4" shows nothing for
// 2 s, person 3 for 1.5 s, nothing for 0.5 s, then person 4 for ever.
std::vector<ScriptStep> parseScript(const std::string& text);

// A list of fingers, one per capture: "1,1,1,2,none,#1". "none" is a capture
// that no finger comes to.
std::vector<std::optional<Finger>> parseFingerList(const std::string& text);

// A finger list in words, as parseFingerList reads it.
std::string fingerListText(const std::vector<std::optional<Finger>>& fingers);

// The fingers the sample attendance application's demo meets, in its order:
// each of the people three times (enrolment), each once (verification),
// each once (identification), a stranger (person people + 1), and the first
// person once more (the exported record).
std::vector<std::optional<Finger>> attendanceDemoFingers(int32_t people);

class FingerSource {
public:
    // People are the master fingers of seed; image fingers come from the
    // files (256 x 304 binary PGM or 77 824 raw bytes), each read once.
    explicit FingerSource(uint64_t seed, std::vector<std::string> imageFiles = {});

    // The 256 x 304 image of the finger as kvGetImage returns it. A person
    // without a fixed impression gives their next impression (1, 2, ...).
    // FingerSourceError for an image file that is missing or unreadable, or
    // a person or impression below 1.
    std::vector<uint8_t> image(const Finger& finger);

    // Everything a script shows, as one timeline for a simulated sensor.
    kv::sim::FingerTimeline timeline(const std::vector<ScriptStep>& steps);

    // One touch of the glass: no finger for arrivalMs, the finger for
    // stayMs, then lifted for ever (no finger at all for none).
    kv::sim::FingerTimeline touch(const std::optional<Finger>& finger, uint32_t arrivalMs, uint32_t stayMs);

    // Checks every image file at once, so that a bad one is reported at the
    // start; FingerSourceError otherwise.
    void checkImageFiles();

    uint64_t seed() const { return seed_; }
    size_t imageFileCount() const { return imageFiles_.size(); }

private:
    const std::vector<uint8_t>& imageFile(size_t position);

    uint64_t seed_;
    std::vector<std::string> imageFiles_;
    std::map<size_t, std::vector<uint8_t>> imageCache_;
    std::map<int32_t, kvsynth::MasterFinger> masters_;
    std::map<int32_t, int32_t> nextImpression_;
};

// The fingers that come to successive captures, cycling through the list.
// Safe to call from several threads (the capture service serves several
// clients).
class CaptureSequence {
public:
    CaptureSequence(FingerSource& source, std::vector<std::optional<Finger>> fingers, uint32_t arrivalMs,
                    uint32_t stayMs);

    // The timeline of the next capture: bare glass for the arrival time, the
    // next finger of the list for the stay, then lifted.
    kv::sim::FingerTimeline nextCapture();

    // The whole list as one timeline, each finger after the lift of the one
    // before: for a sensor on the simulated clock, where an application that
    // waits for the lift after each capture meets the fingers in order.
    kv::sim::FingerTimeline wholeList();

    size_t size() const { return fingers_.size(); }

private:
    FingerSource& source_;
    std::vector<std::optional<Finger>> fingers_;
    uint32_t arrivalMs_;
    uint32_t stayMs_;
    std::mutex mutex_;
    size_t next_ = 0;
};

}  // namespace kvfinger
