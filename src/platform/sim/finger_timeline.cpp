/*
 * Turns finger images into the raw frames a simulated sensor sends, and answers which frame lies
 * on the glass at a given moment. The builders append steps to steps_, each holding either a
 * precomputed shared raw frame or a generator. frameAt finds the step by summing durations and,
 * for a generator, converts a freshly drawn image with rawFrameFromImage on every call.
 * readFingerImageFile loads the images that finger() takes.
 */
#include "platform/sim/finger_timeline.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace kv::sim {

void rawFrameFromImage(const uint8_t* image, uint8_t* rawFrame) {
    // Raw row k shows image row 4k/3, rounded, of the image turned back by
    // 180 degrees: image row r of the turned image is row 303 - r, read
    // from right to left.
    for (int32_t k = 0; k < kRawFrameHeight; ++k) {
        // Rounds 4k/3 to nearest: k=1 gives 5/3=1, k=3 gives 13/3=4, k=227 gives 909/3=303, so the
        // last raw row reads image row 0 and no row falls outside the image.
        const int32_t turnedRow = (4 * k + 1) / 3;
        const uint8_t* source = image + static_cast<size_t>(kImageHeight - 1 - turnedRow) * kImageWidth;
        uint8_t* target = rawFrame + static_cast<size_t>(k) * kRawFrameWidth;
        for (int32_t x = 0; x < kRawFrameWidth; ++x) target[x] = source[kImageWidth - 1 - x];
    }
}

std::optional<std::vector<uint8_t>> readFingerImageFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file of exactly 77824 bytes is taken as raw pixels before any header check, even if it
    // begins with "P5".
    if (bytes.size() == kImageBytes) return bytes;

    // Binary PGM: "P5", width, height, maximum value, each after white space
    // (and comments), then one white-space byte and the pixels.
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '5') return std::nullopt;
    size_t at = 2;
    long fields[3] = {};
    for (long& field : fields) {
        for (;;) {
            while (at < bytes.size() && std::strchr(" \t\r\n", bytes[at]) && bytes[at]) ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
                continue;
            }
            break;
        }
        if (at >= bytes.size() || bytes[at] < '0' || bytes[at] > '9') return std::nullopt;
        // The cap keeps the long from overflowing; a field stopped there is at least 100000 and
        // fails the check below.
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && field < 100000)
            field = field * 10 + (bytes[at++] - '0');
    }
    if (fields[0] != kImageWidth || fields[1] != kImageHeight || fields[2] != 255) return std::nullopt;
    // Exactly one byte is skipped without checking that it is white space.
    ++at;  // the single white-space byte before the pixels
    if (bytes.size() < at + kImageBytes) return std::nullopt;
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + kImageBytes));
}

FingerTimeline& FingerTimeline::add(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

FingerTimeline& FingerTimeline::noFinger(uint32_t durationMs) {
    Step step;
    step.durationMs = durationMs;
    return add(std::move(step));
}

FingerTimeline& FingerTimeline::finger(const std::vector<uint8_t>& image, uint32_t durationMs) {
    auto frame = std::make_shared<std::vector<uint8_t>>(kRawFrameBytes);
    // An image shorter than 77824 bytes leaves the frame all zero, yet the step still counts as a
    // finger.
    if (image.size() >= kImageBytes) rawFrameFromImage(image.data(), frame->data());
    Step step;
    step.durationMs = durationMs;
    step.finger = true;
    step.frame = std::move(frame);
    return add(std::move(step));
}

FingerTimeline& FingerTimeline::finger(ImageGenerator generator, uint32_t durationMs) {
    Step step;
    step.durationMs = durationMs;
    step.finger = true;
    step.generator = std::move(generator);
    return add(std::move(step));
}

FingerTimeline& FingerTimeline::rawFrame(const std::vector<uint8_t>& frame, uint32_t durationMs) {
    auto copy = std::make_shared<std::vector<uint8_t>>(frame);
    // Shorter frames are padded with bare-glass grey; longer ones are cut to 58368 bytes.
    copy->resize(kRawFrameBytes, kBareGlassGrey);
    Step step;
    step.durationMs = durationMs;
    step.finger = true;
    step.frame = std::move(copy);
    return add(std::move(step));
}

FingerTimeline& FingerTimeline::repeat(bool repeating) {
    repeating_ = repeating;
    return *this;
}

bool FingerTimeline::frameAt(uint64_t ms, uint8_t* rawFrame) const {
    // The step that covers ms; a repeating timeline of finite steps starts
    // over after its last one.
    uint64_t total = 0;
    bool finite = true;
    for (const Step& step : steps_) {
        if (step.durationMs == kForever) finite = false;
        total += step.durationMs;
    }
    // A kForever step or an all-zero total disables the wrap. For example, with steps of 100 and
    // 200 ms, repeating, ms 350 becomes 50 and falls in the first step.
    if (repeating_ && finite && total > 0) ms %= total;

    const Step* current = nullptr;
    uint64_t stepStart = 0;
    for (const Step& step : steps_) {
        current = &step;
        // Past the end of a non-repeating timeline, current stays on the last step, so the last
        // step lasts for ever.
        if (step.durationMs == kForever || ms < stepStart + step.durationMs) break;
        stepStart += step.durationMs;
    }
    // An empty timeline also yields bare glass and false.
    if (!current || !current->finger) {
        std::memset(rawFrame, kBareGlassGrey, kRawFrameBytes);
        return false;
    }
    if (current->frame) {
        std::memcpy(rawFrame, current->frame->data(), kRawFrameBytes);
    } else {
        std::vector<uint8_t> image(kImageBytes, kBareGlassGrey);
        current->generator(static_cast<uint32_t>(ms - stepStart), image.data());
        rawFrameFromImage(image.data(), rawFrame);
    }
    return true;
}

}  // namespace kv::sim
