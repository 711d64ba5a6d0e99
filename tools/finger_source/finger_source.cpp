/*
 * Reads the text forms of fingers, scripts and finger lists, and turns fingers into sensor images
 * and timelines. The parsers yield Finger and ScriptStep values. FingerSource::image renders these
 * either from a cached image file or from a per-person synthetic master, whose impression counter
 * advances whenever the next impression is asked for. timeline chains the images into one
 * kv::sim::FingerTimeline, and touch and CaptureSequence build the step lists for one capture or a
 * whole list. CaptureSequence holds its mutex across its calls into the source, so two calls of
 * one sequence never change the source's caches or counters at once.
 */
#include "finger_source.h"

#include <cctype>
#include <limits>

namespace kvfinger {

namespace {

// Whitespace anywhere is dropped, and a part is pushed at every comma and once at the end: ""
// gives one empty part and "1,,2" gives "1", "", "2", which callers then reject.
std::vector<std::string> splitOnCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == ',') {
            parts.push_back(part);
            part.clear();
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// A whole number from 1 to the largest int32_t, or nothing.
std::optional<int64_t> positiveNumber(const std::string& text) {
    // Ten digits are enough for any int32_t, and the cap keeps value * 10 far from int64_t
    // overflow; ten 9s give 9999999999, which the range check then refuses.
    if (text.empty() || text.size() > 10) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // 0 is refused here, so a caller that allows zero must check for "0" itself.
    if (value < 1 || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return value;
}

bool isNoFinger(const std::string& text) { return text == "none" || text == "lifted"; }

}  // namespace

Finger parseFinger(const std::string& text) {
    Finger finger;
    if (!text.empty() && text[0] == '#') {
        // "#3" gives 3 and so image index 2; "#", "#0" and "#x" fail.
        const auto position = positiveNumber(text.substr(1));
        if (!position) throw FingerSourceError("not an image number: \"" + text + "\" (#1 is the first image)");
        finger.kind = Finger::Kind::ImageFile;
        finger.image = static_cast<size_t>(*position - 1);
        return finger;
    }
    const size_t dot = text.find('.');
    const auto person = positiveNumber(text.substr(0, dot));
    // Without a dot the impression is 0, the person's next one; "3." leaves an empty impression
    // and "3.0" a zero, and both fail.
    const auto impression = dot == std::string::npos ? std::optional<int64_t>(0) : positiveNumber(text.substr(dot + 1));
    if (!person || !impression)
        throw FingerSourceError("not a finger: \"" + text + "\" (a person 3, an impression 3.2 or an image #1)");
    finger.person = static_cast<int32_t>(*person);
    finger.impression = static_cast<int32_t>(*impression);
    return finger;
}

std::vector<ScriptStep> parseScript(const std::string& text) {
    std::vector<ScriptStep> steps;
    for (const std::string& part : splitOnCommas(text)) {
        ScriptStep step;
        const size_t at = part.find('@');
        const std::string what = part.substr(0, at);
        if (at != std::string::npos) {
            const std::string duration = part.substr(at + 1);
            const auto ms = positiveNumber(duration);
            // positiveNumber refuses 0, so "0" is let through by name; "3@" and "3@x" still fail.
            if (!ms && duration != "0")
                throw FingerSourceError("not a duration in milliseconds: \"" + part + "\"");
            step.durationMs = ms ? static_cast<uint32_t>(*ms) : 0;
        }
        // An empty WHAT, as in "@500" or a part between two commas, is refused here, after any
        // duration error.
        if (what.empty()) throw FingerSourceError("an empty step in the script \"" + text + "\"");
        // "none" and "lifted" leave the finger empty; a step without @ keeps durationMs at
        // kForever.
        if (!isNoFinger(what)) step.finger = parseFinger(what);
        steps.push_back(step);
    }
    return steps;
}

std::vector<std::optional<Finger>> parseFingerList(const std::string& text) {
    std::vector<std::optional<Finger>> fingers;
    for (const std::string& part : splitOnCommas(text)) {
        if (part.empty()) throw FingerSourceError("an empty entry in the list \"" + text + "\"");
        fingers.push_back(isNoFinger(part) ? std::nullopt : std::optional<Finger>(parseFinger(part)));
    }
    return fingers;
}

std::string fingerListText(const std::vector<std::optional<Finger>>& fingers) {
    std::string text;
    for (const std::optional<Finger>& finger : fingers) {
        if (!text.empty()) text += ',';
        if (!finger) {
            text += "none";
        } else if (finger->kind == Finger::Kind::ImageFile) {
            // The inverse of parseFinger: index 1 prints as "#2", and person 3 with impression 0
            // prints as "3".
            text += '#';
            text += std::to_string(finger->image + 1);
        } else {
            text += std::to_string(finger->person);
            if (finger->impression) {
                text += '.';
                text += std::to_string(finger->impression);
            }
        }
    }
    return text;
}

std::vector<std::optional<Finger>> attendanceDemoFingers(int32_t people) {
    std::vector<std::optional<Finger>> fingers;
    // Impression 0, so each touch by the same person renders that person's next impression.
    auto person = [](int32_t number) { return std::optional<Finger>(Finger{Finger::Kind::Person, number, 0, 0}); };
    // For people = 2 the list is 1,1,1,2,2,2, then 1,2,1,2, then the stranger 3, then 1: 3p + 2p +
    // 2 = 12 entries.
    for (int32_t p = 1; p <= people; ++p)
        for (int k = 0; k < 3; ++k) fingers.push_back(person(p));
    for (int round = 0; round < 2; ++round)
        for (int32_t p = 1; p <= people; ++p) fingers.push_back(person(p));
    fingers.push_back(person(people + 1));
    fingers.push_back(person(1));
    return fingers;
}

FingerSource::FingerSource(uint64_t seed, std::vector<std::string> imageFiles)
    : seed_(seed), imageFiles_(std::move(imageFiles)) {}

const std::vector<uint8_t>& FingerSource::imageFile(size_t position) {
    if (position >= imageFiles_.size())
        throw FingerSourceError("image #" + std::to_string(position + 1) + " asked for, but " +
                                std::to_string(imageFiles_.size()) + " image files were given");
    // Each file is read at most once; the returned reference points into imageCache_, and std::map
    // keeps it valid across later insertions.
    auto cached = imageCache_.find(position);
    if (cached != imageCache_.end()) return cached->second;
    auto image = kv::sim::readFingerImageFile(imageFiles_[position]);
    if (!image)
        throw FingerSourceError("cannot use " + imageFiles_[position] +
                                " as a finger image (a 256 x 304 binary PGM or 77824 raw bytes)");
    return imageCache_.emplace(position, std::move(*image)).first->second;
}

void FingerSource::checkImageFiles() {
    // Reads and caches every file in order; the first one that is missing or unreadable throws.
    for (size_t i = 0; i < imageFiles_.size(); ++i) imageFile(i);
}

std::vector<uint8_t> FingerSource::image(const Finger& finger) {
    // The cached bytes are copied into the returned vector.
    if (finger.kind == Finger::Kind::ImageFile) return imageFile(finger.image);
    if (finger.person < 1 || finger.impression < 0) throw FingerSourceError("people and impressions count from 1");
    auto master = masters_.find(finger.person);
    // Each person's master is generated once, from seed_ and the person number, and then kept.
    if (master == masters_.end())
        master = masters_.emplace(finger.person, kvsynth::generateMaster(seed_, finger.person)).first;
    int32_t impression = finger.impression;
    // A fixed impression leaves the counter alone; otherwise it is pre-incremented, so a person's
    // first unfixed request renders 1, the next 2, and so on.
    if (impression == 0) impression = ++nextImpression_[finger.person];
    return kvsynth::renderImpression(master->second, impression);
}

kv::sim::FingerTimeline FingerSource::timeline(const std::vector<ScriptStep>& steps) {
    kv::sim::FingerTimeline timeline;
    for (const ScriptStep& step : steps) {
        if (step.finger)
            timeline.finger(image(*step.finger), step.durationMs);
        else
            timeline.noFinger(step.durationMs);
    }
    return timeline;
}

kv::sim::FingerTimeline FingerSource::touch(const std::optional<Finger>& finger, uint32_t arrivalMs,
                                            uint32_t stayMs) {
    // No finger: one bare step of kForever.
    if (!finger) return timeline({ScriptStep{}});
    // Bare for arrivalMs, the finger for stayMs, then bare for ever; image() runs here, so an
    // unfixed person moves to the next impression on every touch.
    return timeline({ScriptStep{std::nullopt, arrivalMs}, ScriptStep{finger, stayMs}, ScriptStep{}});
}

CaptureSequence::CaptureSequence(FingerSource& source, std::vector<std::optional<Finger>> fingers,
                                 uint32_t arrivalMs, uint32_t stayMs)
    : source_(source), fingers_(std::move(fingers)), arrivalMs_(arrivalMs), stayMs_(stayMs) {
    // An empty list would make the modulo in nextCapture divide by zero.
    if (fingers_.empty()) throw FingerSourceError("no finger for the captures");
}

kv::sim::FingerTimeline CaptureSequence::nextCapture() {
    std::lock_guard lock(mutex_);
    const std::optional<Finger>& finger = fingers_[next_];
    // The cursor wraps: with 3 fingers the captures get 0, 1, 2, 0, 1, …
    next_ = (next_ + 1) % fingers_.size();
    return source_.touch(finger, arrivalMs_, stayMs_);
}

kv::sim::FingerTimeline CaptureSequence::wholeList() {
    std::lock_guard lock(mutex_);
    std::vector<ScriptStep> steps;
    for (const std::optional<Finger>& finger : fingers_) {
        // Nobody comes: the glass stays bare as long as a whole touch lasts.
        if (!finger) {
            // Bare for as long as a whole touch, so the fingers after it keep their spacing.
            steps.push_back(ScriptStep{std::nullopt, arrivalMs_ + stayMs_});
            continue;
        }
        steps.push_back(ScriptStep{std::nullopt, arrivalMs_});
        steps.push_back(ScriptStep{finger, stayMs_});
    }
    // After the last lift the glass stays bare for ever.
    steps.push_back(ScriptStep{});
    return source_.timeline(steps);
}

}  // namespace kvfinger
