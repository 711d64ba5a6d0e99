// What lies on a simulated sensor over time: a list of steps, each lasting a
// number of milliseconds of the sensor's clock, counted from the first frame
// the sensor sends after the timeline was given to it. A step shows no finger
// (the bare glass) or a finger, given as the 256 x 304 image that kvGetImage
// should return for it, as a function that draws such an image for each
// frame, or as a raw 256 x 228 frame sent exactly as it is. The last step
// lasts for ever, unless the timeline repeats.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::sim {

constexpr int32_t kImageWidth = 256;
constexpr int32_t kImageHeight = 304;
constexpr uint32_t kImageBytes = 77824;  // 256 x 304, as kvGetImage returns it
constexpr int32_t kRawFrameWidth = 256;
constexpr int32_t kRawFrameHeight = 228;
constexpr uint32_t kRawFrameBytes = 58368;  // 256 x 228, as the sensor sends it

// The grey of the bare glass: a flat frame without texture, which the
// finger presence test reads as no finger.
constexpr uint8_t kBareGlassGrey = 0xF0;

// Draws the image the finger shows msIntoStep milliseconds after its step
// began into a 256 x 304 buffer, rows from the top, as kvGetImage returns it.
using ImageGenerator = std::function<void(uint32_t msIntoStep, uint8_t* image)>;

// The raw frame the sensor sends for a finger whose captured image is image
// (256 x 304): the library resamples the frame's 228 rows to 304 and turns
// the result by 180 degrees, so the frame holds the image turned back, and
// every fourth row of the image counted from the bottom (303, 299, ..., 3)
// comes back exactly.
void rawFrameFromImage(const uint8_t* image, uint8_t* rawFrame);

// A 256 x 304 image from a binary PGM (P5, maximum value 255) or a raw file
// of exactly 77824 bytes; nothing when the file is missing or of another
// kind or size.
std::optional<std::vector<uint8_t>> readFingerImageFile(const std::string& path);

class FingerTimeline {
public:
    static constexpr uint32_t kForever = UINT32_MAX;

    // Builders; each adds a step and returns the timeline.
    FingerTimeline& noFinger(uint32_t durationMs = kForever);
    FingerTimeline& lifted(uint32_t durationMs = kForever) { return noFinger(durationMs); }
    FingerTimeline& finger(const std::vector<uint8_t>& image, uint32_t durationMs = kForever);  // 256 x 304
    FingerTimeline& finger(ImageGenerator generator, uint32_t durationMs = kForever);
    FingerTimeline& rawFrame(const std::vector<uint8_t>& frame, uint32_t durationMs = kForever);  // 256 x 228
    FingerTimeline& repeat(bool repeating = true);

    bool empty() const { return steps_.empty(); }

    // Writes the raw frame the sensor sends at time ms of the timeline and
    // returns whether a finger lies on the glass then.
    bool frameAt(uint64_t ms, uint8_t* rawFrame) const;

private:
    struct Step {
        uint32_t durationMs = kForever;
        bool finger = false;
        std::shared_ptr<const std::vector<uint8_t>> frame;  // raw frame of a still finger
        ImageGenerator generator;                           // or the image of each frame
    };
    FingerTimeline& add(Step step);

    std::vector<Step> steps_;
    bool repeating_ = false;
};

}  // namespace kv::sim
