// Image capture on the direct route: frames every 50 ms until the finger
// presence test sees a finger, the frame drawn into the context's window,
// and on request a prompt and a wait until the finger is lifted. Captures
// keep apart, and are cancelled, through the capture flags that every
// process shares.
#pragma once

#include "device/device_context.h"
#include "kvoptical.h"

#include <atomic>
#include <cstdint>

namespace kv {

// The lift prompts handed to the message callback.
constexpr char kLiftPromptChinese[] = "\xC7\xEB\xC4\xC3\xBF\xAA\xCA\xD6\xD6\xB8...";  // GBK, language 1
constexpr char kLiftPromptEnglish[] = "Please remove finger...";                       // any other language

// Where the capture reads the message callback, each time it calls it (null:
// no callback).
using MessageCallbackSource = const std::atomic<KvMessageCallback>*;

// Follows a capture on the capturing thread (a program that owns the sensor
// shows the frames elsewhere, for example). Frames come as the sensor
// delivers them, not turned; nothing of the capture waits on the answers.
class CaptureObserver {
public:
    virtual ~CaptureObserver() = default;
    // Every frame read while waiting for the finger (waitingForLift false) or
    // for its lift, with the presence test's answer.
    virtual void frameRead(const uint8_t* frame, bool fingerPresent, bool waitingForLift) = 0;
    // Every text the message callback is handed: the lift prompt, and the
    // empty text at the end.
    virtual void message(const char* text) = 0;
};

// Captures on device index into frame (256 x 304, as the sensor delivers
// it, not turned). timeLimitMs 0 waits without limit; waitForLift nonzero
// waits for the finger to go after a good image. Returns 0; -1 the sensor
// was not found or did not open; -2 cancelled; -3 time limit reached; -5 an
// image read failed while waiting for the lift; -10 index outside 0 to 15;
// -11 a capture already runs on the index, in this or another process.
// observer, when given, follows the capture.
int32_t capture(DeviceContext& context, int32_t index, uint8_t* frame, uint32_t frameBytes, int32_t timeLimitMs,
                int32_t waitForLift, MessageCallbackSource displayFunc, CaptureObserver* observer = nullptr);

// Asks the capture on index to stop and waits up to a second for it to end.
// 0; -10 index outside 0 to 15; -11 no capture runs on the index.
int32_t cancel(int32_t index);

}  // namespace kv
