#include "device/capture.h"

#include "algorithm/image/segmentation.h"
#include "device/draw_image.h"
#include "device/vendor_commands.h"
#include "platform/platform.h"

#include <atomic>
#include <memory>
#include <new>
#include <optional>

namespace kv {

namespace {

constexpr uint32_t kFrameIntervalMs = 50;
constexpr int64_t kCancelWaitMs = 1000;
constexpr uint32_t kCancelPollMs = 10;

// The flags are single bytes shared with other processes; every access is
// atomic, and claiming an index is one compare-and-exchange, so two captures
// started at the same instant cannot both run. Where the platform keeps
// marks of the capturing processes, the mark decides, and a busy flag that
// nobody holds (its process died in a capture) is taken over.
std::atomic_ref<uint8_t> cancelFlag(int32_t index) {
    return std::atomic_ref<uint8_t>(platform::captureFlags().m_IsCancelGetImage[index]);
}

std::atomic_ref<uint8_t> busyFlag(int32_t index) {
    return std::atomic_ref<uint8_t>(platform::captureFlags().m_IsGetFingerImage[index]);
}

bool claimIndex(int32_t index) {
    const platform::CaptureHold hold = platform::holdCaptureIndex(index);
    if (hold == platform::CaptureHold::HeldElsewhere) return false;
    uint8_t idle = 0;
    if (!busyFlag(index).compare_exchange_strong(idle, 1) && hold != platform::CaptureHold::Exclusive) return false;
    cancelFlag(index).store(0);
    return true;
}

// Where builds of the library for other processors run beside this one, a
// capture also holds its index across the builds once it has the sensor
// open (so that a capture whose build finds no sensor, and turns to the
// capture service, keeps nobody out), after its own build's flags (so that
// captures of one build decide among themselves exactly as without them);
// a cancel that finds no capture of its own build asks one of another build
// to stop through the flag they share.
std::optional<std::atomic_ref<uint8_t>> crossBuildCancel(int32_t index) {
    uint8_t* flag = platform::crossBuildCancelFlag(index);
    if (!flag) return std::nullopt;
    return std::atomic_ref<uint8_t>(*flag);
}

void releaseIndex(int32_t index) {
    cancelFlag(index).store(0);
    busyFlag(index).store(0);
    platform::releaseCaptureIndex(index);
}

bool cancelRequested(int32_t index) {
    if (cancelFlag(index).load() != 0) return true;
    const auto cross = crossBuildCancel(index);
    return cross && cross->load() != 0;
}

// Sets a cancel flag and waits until the capture clears it, or a second.
void requestCancel(std::atomic_ref<uint8_t> flag) {
    flag.store(1);
    const int64_t start = platform::elapsedMilliseconds();
    while (flag.load() == 1 && platform::elapsedMilliseconds() - start <= kCancelWaitMs)
        platform::sleepMilliseconds(kCancelPollMs);
}

bool validIndex(int32_t index) { return index >= 0 && index < kMaxDevices; }

void callDisplayFunc(MessageCallbackSource displayFunc, CaptureObserver* observer, const char* text) {
    if (observer) observer->message(text);
    if (!displayFunc) return;
    if (KvMessageCallback callback = displayFunc->load()) callback(text);
}

int64_t millisecondsSince(int64_t start) { return platform::elapsedMilliseconds() - start; }

enum class WaitEnd { Done, Cancelled, TimeLimit, ReadFailed };

// Frames until the presence test finds a finger (into frame, which keeps its
// contents after a failed read) or, waiting for the lift, until it finds
// none (into a private frame; a failed read ends the wait).
WaitEnd waitForFinger(DeviceContext& context, int32_t index, uint8_t* frame, int32_t timeLimitMs, bool forLift,
                      CaptureObserver* observer) {
    const int64_t start = platform::elapsedMilliseconds();
    int64_t elapsed = -1;
    for (;;) {
        if (elapsed > timeLimitMs) break;
        if (cancelRequested(index)) return WaitEnd::Cancelled;
        platform::sleepMilliseconds(kFrameIntervalMs);
        const int32_t read = readImage(context, index, frame);
        if (forLift && read != 0) return WaitEnd::ReadFailed;
        const bool finger = isFingerPresent(frame) == 0;
        if (observer) observer->frameRead(frame, finger, forLift);
        if (timeLimitMs != 0) elapsed = millisecondsSince(start);
        if (finger != forLift) break;
    }
    if (cancelRequested(index)) return WaitEnd::Cancelled;
    if (elapsed > timeLimitMs) return WaitEnd::TimeLimit;
    return WaitEnd::Done;
}

int32_t waitEndResult(WaitEnd end) {
    switch (end) {
    case WaitEnd::Done: return 0;
    case WaitEnd::Cancelled: return -2;
    case WaitEnd::TimeLimit: return -3;
    case WaitEnd::ReadFailed: return -5;
    }
    return -1;
}

int32_t waitUntilLifted(DeviceContext& context, int32_t index, int32_t timeLimitMs, MessageCallbackSource displayFunc,
                        CaptureObserver* observer) {
    callDisplayFunc(displayFunc, observer, context.language == 1 ? kLiftPromptChinese : kLiftPromptEnglish);
    std::unique_ptr<uint8_t[]> privateFrame(new (std::nothrow) uint8_t[kFrameBytes]());
    if (!privateFrame) return -5;
    return waitEndResult(waitForFinger(context, index, privateFrame.get(), timeLimitMs, true, observer));
}

}  // namespace

int32_t capture(DeviceContext& context, int32_t index, uint8_t* frame, uint32_t, int32_t timeLimitMs,
                int32_t waitForLift, MessageCallbackSource displayFunc, CaptureObserver* observer) {
    if (!validIndex(index)) return -10;
    if (!claimIndex(index)) return -11;
    if (context.openSensor(index) != 0) {
        releaseIndex(index);
        return -1;
    }
    if (!platform::holdAcrossBuilds(index)) {  // a capture of another build has the sensor
        context.closeSensor(index);
        releaseIndex(index);
        return -11;
    }

    SetOutput(context, index, kOutputWaitingForFinger, 1);
    int32_t result = waitEndResult(waitForFinger(context, index, frame, timeLimitMs, false, observer));
    if (result == 0) {
        DrawImage(context.window, frame, kFrameWidth, kFrameHeight);
        SetOutput(context, index, kOutputWaitingForFinger, 0);
        SetOutput(context, index, kOutputGoodImage, 1);
        if (waitForLift != 0) result = waitUntilLifted(context, index, timeLimitMs, displayFunc, observer);
    }

    // The end of every capture that opened the sensor.
    callDisplayFunc(displayFunc, observer, "");
    SetOutput(context, index, kOutputWaitingForFinger, 0);
    SetOutput(context, index, kOutputGoodImage, 0);
    context.closeSensor(index);
    platform::releaseAcrossBuilds(index);
    releaseIndex(index);
    return result;
}

int32_t cancel(int32_t index) {
    if (!validIndex(index)) return -10;
    if (busyFlag(index).load() == 0) {
        const auto cross = crossBuildCancel(index);
        if (!cross || !platform::heldAcrossBuilds(index)) return -11;
        requestCancel(*cross);
        return 0;
    }
    requestCancel(cancelFlag(index));
    return 0;
}

}  // namespace kv
