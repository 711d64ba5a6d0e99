// Image capture on the simulated sensor: the finger wait, the time limit, the
// lift wait with its prompts, the outputs switched over a capture, drawing,
// the turn of the caller's buffer, the record export, and cancelling and
// refusing captures from other threads.
#include "algorithm/image/segmentation.h"
#include "api/module_settings.h"
#include "device/capture.h"
#include "device/direct_route.h"
#include "device/draw_image.h"
#include "device/rotate180.h"
#include "kvoptical.h"
#include "platform/platform.h"
#include "records/finger_image_record.h"
#include "support/simulated_sensors.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kv::sim::FingerTimeline;
using kvtest::fingerImage;
using kvtest::otherFingerImage;
using Outputs = std::vector<std::pair<uint16_t, uint16_t>>;
using namespace std::chrono_literals;

// The lift prompt expected for language 1; the tests that set no language also expect this one.
const std::string kChinesePrompt = "\xC7\xEB\xC4\xC3\xBF\xAA\xCA\xD6\xD6\xB8\x2E\x2E\x2E";
// The lift prompt expected for languages 0 and 2.
const std::string kEnglishPrompt = "Please remove finger...";

// The texts the message callback received, in order.
std::mutex messagesMutex;
// Written by the display callback, which may run on the capture's own thread, so every read and
// write takes messagesMutex.
std::vector<std::string> messages;

// KV_STDCALL makes this match the calling convention the display callback slot expects; the text
// is copied into a std::string before the call returns.
void KV_STDCALL recordMessage(const char* text) {
    std::lock_guard<std::mutex> lock(messagesMutex);
    messages.emplace_back(text);
}

// At the lift prompt, the sensor stops sending frames.
void KV_STDCALL breakSensorAtPrompt(const char* text) {
    recordMessage(text);
    // The empty text sent after the prompt does not trigger this, so only the lift prompt breaks
    // the sensor; kAlways makes every later frame read fail for the rest of the capture.
    if (*text) kv::sim::simulatedMachine().sensorAt(0)->failFrames(kv::sim::kAlways, kv::sim::FrameFault::NoFrame);
}

// The capture thread writes these flags while the test reads them, so both helpers load through
// atomic_ref rather than reading the plain uint8_t.
uint8_t busyFlag(int index) {
    return std::atomic_ref<uint8_t>(kv::platform::captureFlags().m_IsGetFingerImage[index]).load();
}
uint8_t cancelFlag(int index) {
    return std::atomic_ref<uint8_t>(kv::platform::captureFlags().m_IsCancelGetImage[index]).load();
}

// A pattern that shows whether the buffer was turned.
std::vector<uint8_t> rampImage() {
    std::vector<uint8_t> ramp(KV_IMAGE_BYTES);
    // Byte 0 is 0, byte 1 is 7 and byte 256 is 1793 mod 256 = 1; the last byte works out to 40, so
    // the ramp is not its own 180-degree turn and a single turn shows.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return ramp;
}

// Takes its argument by value, so the caller's vector is left as it was and a turned copy comes
// back.
std::vector<uint8_t> turned(std::vector<uint8_t> image) {
    kv::Rotate180(image.data());
    return image;
}

class Capture : public kvtest::SimulatedSensorTest {
protected:
    // messages is a global, so it is emptied after the base setup to keep texts from an earlier
    // test out of this one.
    void SetUp() override {
        SimulatedSensorTest::SetUp();
        std::lock_guard<std::mutex> lock(messagesMutex);
        messages.clear();
    }

    // Returns a copy taken under the lock, so comparisons do not race with a callback still
    // running.
    std::vector<std::string> receivedMessages() {
        std::lock_guard<std::mutex> lock(messagesMutex);
        return messages;
    }

    // Rows 3, 7, ..., 303 of a finger image come back exactly.
    static bool sameFinger(const std::vector<uint8_t>& captured, const std::vector<uint8_t>& finger) {
        // Checks 76 rows, with row r starting at byte r * 256; the rows in between are not
        // compared, so whole-buffer equality is not used here.
        for (size_t r = 3; r < 304; r += 4)
            if (std::memcmp(&captured[r * 256], &finger[r * 256], 256) != 0) return false;
        return true;
    }

    // Waits (real clock) until a capture runs on index.
    static void waitUntilBusy(int index) {
        // Polls at most 2000 times with a 1 ms sleep between checks, which gives the other thread
        // about two seconds to raise the flag.
        for (int i = 0; i < 2000 && !busyFlag(index); ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(busyFlag(index), 1);
    }

    // Filled with 0x11 so that a test can tell whether a call wrote to the buffer at all.
    std::vector<uint8_t> image = std::vector<uint8_t>(KV_IMAGE_BYTES, 0x11);
};

TEST_F(Capture, TheSimulatedFingerIsSeenAndTheBareGlassIsNot) {
    // isFingerPresent returns 0 when it sees a finger and -1 for the plain grey of bare glass.
    ASSERT_EQ(kv::isFingerPresent(fingerImage().data()), 0);
    ASSERT_EQ(kv::isFingerPresent(otherFingerImage().data()), 0);
    std::vector<uint8_t> bareGlass(KV_IMAGE_BYTES, kv::sim::kBareGlassGrey);
    ASSERT_EQ(kv::isFingerPresent(bareGlass.data()), -1);
}

TEST_F(Capture, FingerIsReturnedTurnedAndDrawnAsTheSensorSentIt) {
    // Frames at 0, 52, ..., 468 ms fall inside the 500 ms without a finger; the frame at 520 ms
    // shows the finger, which gives the 11 frames counted below.
    auto sensor = addSensor(FingerTimeline().noFinger(500).finger(fingerImage()));
    int window = 0;
    // With a window set, the capture draws its frame, and the drawing is recorded by the simulated
    // machine.
    kvSetImageWnd(&window);
    // A time limit of 0 waits for the finger without end, and a last argument of 0 returns without
    // waiting for the lift.
    ASSERT_EQ(kvGetImage(0, image.data(), 0, 0), 0);
    EXPECT_TRUE(sameFinger(image, fingerImage()));
    EXPECT_EQ(sensor->framesSent(), 11u);  // ten of bare glass, 52 ms apart, then the finger
    // After the capture, no sensor handle is left open and the busy flag is down again.
    EXPECT_EQ(machine().openHandles(), 0u);
    EXPECT_EQ(busyFlag(0), 0);

#ifndef _WIN32
    // The bitmap is bottom-up: its first row is the bottom row of the frame
    // before the turn, which is the caller's row 0 mirrored.
    const auto drawings = machine().drawings();
    ASSERT_EQ(drawings.size(), 1u);
    const kv::sim::Drawing& drawing = drawings[0];
    EXPECT_EQ(drawing.window, &window);
    EXPECT_EQ(drawing.width, 256);
    EXPECT_EQ(drawing.height, 304);
    kv::GreyBitmapInfo info;
    ASSERT_EQ(drawing.bitmapInfo.size(), sizeof info);
    std::memcpy(&info, drawing.bitmapInfo.data(), sizeof info);
    // The 40-byte header, 8 bits per pixel, no compression and sizeImage 256 * 304 = 77824
    // describe an uncompressed greyscale device-independent bitmap.
    EXPECT_EQ(info.size, 40u);
    EXPECT_EQ(info.width, 256);
    EXPECT_EQ(info.height, 304);
    EXPECT_EQ(info.planes, 1);
    EXPECT_EQ(info.bitCount, 8);
    EXPECT_EQ(info.compression, 0u);
    EXPECT_EQ(info.sizeImage, 77824u);
    EXPECT_EQ(info.xPelsPerMeter | info.yPelsPerMeter | static_cast<int32_t>(info.clrUsed | info.clrImportant), 0);
    // The palette maps each grey value k to colour (k, k, k) with the fourth byte 0.
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(info.colours[k][0], k);
        EXPECT_EQ(info.colours[k][1], k);
        EXPECT_EQ(info.colours[k][2], k);
        EXPECT_EQ(info.colours[k][3], 0);
    }
    // For example, the drawing's pixel at row 0, x 0 must equal the caller's pixel at row 0,
    // column 255.
    for (size_t row = 0; row < 304; ++row)
        for (size_t x = 0; x < 256; ++x)
            ASSERT_EQ(drawing.bits[row * 256 + x], image[row * 256 + 255 - x]) << row << "," << x;
#endif
}

TEST_F(Capture, NothingIsDrawnWithoutAWindow) {
    addSensor(FingerTimeline().finger(fingerImage()));
    ASSERT_EQ(kvGetImage(0, image.data(), 0, 0), 0);
    EXPECT_TRUE(machine().drawings().empty());
}

TEST_F(Capture, IndexOutsideTheRangeTouchesNothing) {
    addSensor(FingerTimeline().finger(fingerImage()));
    kvSetDisplayFunc(&recordMessage);
    // 16, -1 and 1 << 30 are all rejected as indexes, and cancelling on them must not touch
    // anything either.
    for (int index : {16, -1, 1 << 30}) {
        EXPECT_EQ(kvGetImage(index, image.data(), 0, 0), KV_ERR_BAD_INDEX);
        kvCancelGetImage(index);
    }
    EXPECT_EQ(image, std::vector<uint8_t>(KV_IMAGE_BYTES, 0x11));
    EXPECT_EQ(machine().opens(), 0u);
    EXPECT_TRUE(receivedMessages().empty());
    // kv::cancel reports a bad index as -10, which differs from the -11 it returns for a valid
    // index with nothing running.
    EXPECT_EQ(kv::cancel(16), -10);
    EXPECT_EQ(kv::cancel(-1), -10);
}

TEST_F(Capture, FailuresBeforeTheSensorOpensStillTurnTheBuffer) {
    kvSetDisplayFunc(&recordMessage);
    image = rampImage();
    // No sensor: the capture service is asked (there is none), and the
    // buffer is turned after each route.
    EXPECT_EQ(kvGetImage(0, image.data(), 0, 0), KV_ERR_SERVICE_UNREACHABLE);
    // Both routes fail and each one turns the buffer once, so the two turns cancel and the ramp
    // comes back unchanged.
    EXPECT_EQ(image, rampImage());
    EXPECT_EQ(busyFlag(0), 0);

    addSensor();
    kvSetDisplayFunc(&recordMessage);
    EXPECT_EQ(kvGetImage(1, image.data(), 0, 0), KV_ERR_SERVICE_UNREACHABLE);  // no sensor at index 1
    EXPECT_EQ(image, rampImage());

    // A capture of another process runs on index 0: it holds the index and
    // has set its flag.
    const kv::platform::CaptureHold otherCapture = kv::platform::holdCaptureIndex(0);
    ASSERT_NE(otherCapture, kv::platform::CaptureHold::HeldElsewhere);
    std::atomic_ref<uint8_t>(kv::platform::captureFlags().m_IsGetFingerImage[0]).store(1);
    const uint32_t opens = machine().opens();
    EXPECT_EQ(kvGetImage(0, image.data(), 0, 0), KV_ERR_BUSY);
    // The busy refusal comes before any second route, so the buffer is turned exactly once, and no
    // sensor is opened.
    EXPECT_EQ(image, turned(rampImage()));
    EXPECT_EQ(machine().opens(), opens);
    EXPECT_TRUE(receivedMessages().empty());  // no callback without an open sensor
    EXPECT_EQ(busyFlag(0), 1);  // the running capture's flag stays
    // Lowers the flag and releases the hold so later tests start with index 0 idle.
    std::atomic_ref<uint8_t>(kv::platform::captureFlags().m_IsGetFingerImage[0]).store(0);
    kv::platform::releaseCaptureIndex(0);
}

TEST_F(Capture, TimeLimitWithoutAFinger) {
    auto sensor = addSensor();
    kvSetDisplayFunc(&recordMessage);
    // now() runs on the simulated clock in this fixture, so the 3000 ms pass without real waiting.
    const uint64_t start = machine().now();
    EXPECT_EQ(kvGetImage(0, image.data(), 3000, 0), KV_ERR_TIMEOUT);
    EXPECT_GE(machine().now() - start, 3000u);
    EXPECT_LE(sensor->framesSent(), 60u);
    // Frames at 0, 52, ..., 2964 ms make 58 reads before the 3000 ms limit is reached.
    EXPECT_EQ(sensor->framesSent(), 58u);  // 52 ms a frame
    // Even without a prompt, the capture sends one empty text at its end.
    EXPECT_EQ(receivedMessages(), std::vector<std::string>{""});
    // Each pair is an output number and the value written to it, in order; output 2 is only ever
    // written low here because no finger was seen.
    EXPECT_EQ(sensor->outputChanges(), (Outputs{{1, 1}, {1, 0}, {2, 0}}));
    EXPECT_EQ(busyFlag(0), 0);
}

TEST_F(Capture, NegativeTimeLimitEndsAtOnceEvenWithAFinger) {
    auto sensor = addSensor(FingerTimeline().finger(fingerImage()));
    // A limit of -1 still reads one frame and reports a timeout even though that frame shows the
    // finger.
    EXPECT_EQ(kvGetImage(0, image.data(), -1, 0), KV_ERR_TIMEOUT);
    EXPECT_EQ(sensor->framesSent(), 1u);
    // The frame count starts again with the new timeline, so the 0 below means a limit of -100
    // reads no frame at all.
    sensor->setTimeline(FingerTimeline().finger(fingerImage()));
    EXPECT_EQ(kvGetImage(0, image.data(), -100, 0), KV_ERR_TIMEOUT);
    EXPECT_EQ(sensor->framesSent(), 0u);
}

TEST_F(Capture, FrameReadFailuresWhileWaitingForTheFingerAreNotReported) {
    auto sensor = addSensor(FingerTimeline().finger(fingerImage()));
    // The first five reads return no frame; the wait for the finger goes on, and the capture still
    // succeeds without reporting them.
    sensor->failFrames(5, kv::sim::FrameFault::NoFrame);
    EXPECT_EQ(kvGetImage(0, image.data(), 0, 0), 0);
    EXPECT_TRUE(sameFinger(image, fingerImage()));
}

TEST_F(Capture, OutputsOverASuccessfulCapture) {
    // The finger stays for 500 ms and is then lifted, and a last argument of 1 makes the capture
    // wait for that lift.
    auto sensor = addSensor(FingerTimeline().noFinger(200).finger(fingerImage(), 500).lifted());
    ASSERT_EQ(kvGetImage(0, image.data(), 0, 1), 0);
    // Output 2 goes high while the lift is awaited, and both outputs end low.
    EXPECT_EQ(sensor->outputChanges(), (Outputs{{1, 1}, {1, 0}, {2, 1}, {1, 0}, {2, 0}}));
    EXPECT_EQ(sensor->output(1), 0);
    EXPECT_EQ(sensor->output(2), 0);
}

TEST_F(Capture, LiftPromptFollowsTheLanguage) {
    struct Case {
        int language;
        // A reference to one of the two global prompt strings, which outlive the cases array.
        const std::string& prompt;
    };
    const Case cases[] = {{1, kChinesePrompt}, {0, kEnglishPrompt}, {2, kEnglishPrompt}};
    kvSetDisplayFunc(&recordMessage);
    for (const Case& c : cases) {
        // Each round adds a fresh sensor and removes it again at the end of the round.
        addSensor(FingerTimeline().finger(fingerImage(), 300).lifted());
        kvSetLanguage(c.language);
        {
            std::lock_guard<std::mutex> lock(messagesMutex);
            messages.clear();
        }
        EXPECT_EQ(kvGetImage(0, image.data(), 0, 1), 0);
        // The prompt is followed by the empty text sent at the end of the capture.
        EXPECT_EQ(receivedMessages(), (std::vector<std::string>{c.prompt, ""})) << c.language;
        machine().removeDisk(0);
    }
}

// What an observer of a capture saw, in order.
struct RecordingObserver : kv::CaptureObserver {
    // The pixels are copied, KV_IMAGE_BYTES of them, so the test can look at them after the
    // capture returns.
    struct Frame {
        std::vector<uint8_t> pixels;
        bool finger;
        bool waitingForLift;
    };
    void frameRead(const uint8_t* frame, bool fingerPresent, bool waitingForLift) override {
        frames.push_back({std::vector<uint8_t>(frame, frame + KV_IMAGE_BYTES), fingerPresent, waitingForLift});
    }
    void message(const char* text) override { texts.emplace_back(text); }
    std::vector<Frame> frames;
    std::vector<std::string> texts;
};

TEST_F(Capture, AnObserverFollowsEveryFrameAndMessage) {
    addSensor(FingerTimeline().noFinger(200).finger(fingerImage(), 300).lifted());
    kvSetDisplayFunc(&recordMessage);
    RecordingObserver observer;
    kv::direct::CaptureSettings settings;
    settings.language = 2;
    // Points at the module's stored callback, so recordMessage, set above, receives the same texts
    // as the observer.
    settings.displayFunc = &kv::moduleSettings().displayFunc;
    settings.observer = &observer;
    // Calls the direct route itself, with the language taken from settings rather than from
    // kvSetLanguage.
    ASSERT_EQ(kv::direct::captureImage(0, image.data(), 0, 1, settings), 0);

    // Bare glass, the finger (the frame as the sensor sent it, not turned),
    // the finger still there while the lift is awaited, then bare glass.
    ASSERT_GE(observer.frames.size(), 4u);
    auto finger = std::find_if(observer.frames.begin(), observer.frames.end(), [](const auto& f) { return f.finger; });
    ASSERT_NE(finger, observer.frames.end());
    EXPECT_FALSE(finger->waitingForLift);
    EXPECT_TRUE(std::all_of(observer.frames.begin(), finger, [](const auto& f) { return !f.finger && !f.waitingForLift; }));
    EXPECT_TRUE(sameFinger(turned(finger->pixels), fingerImage()));
    // The caller's buffer holds the frame exactly as it was sent, so the turn seen in the results
    // of kvGetImage is not done in captureImage.
    EXPECT_EQ(finger->pixels, std::vector<uint8_t>(image.begin(), image.end()));
    EXPECT_TRUE(std::all_of(finger + 1, observer.frames.end(), [](const auto& f) { return f.waitingForLift; }));
    EXPECT_FALSE(observer.frames.back().finger);
    // The texts the callback gets, in the capture's language, to both.
    EXPECT_EQ(observer.texts, (std::vector<std::string>{kEnglishPrompt, ""}));
    EXPECT_EQ(receivedMessages(), observer.texts);
}

// The finger never leaves, so the 2000 ms limit runs out while the capture waits for the lift.
TEST_F(Capture, LiftWaitTimesOutWhileTheFingerStays) {
    auto sensor = addSensor(FingerTimeline().finger(fingerImage()));
    kvSetDisplayFunc(&recordMessage);
    const uint64_t start = machine().now();
    EXPECT_EQ(kvGetImage(0, image.data(), 2000, 1), KV_ERR_TIMEOUT);
    EXPECT_GT(machine().now() - start, 2000u);
    // A timeout in the lift wait keeps the frame already captured in the buffer.
    EXPECT_TRUE(sameFinger(image, fingerImage()));  // the good frame stays
    EXPECT_EQ(receivedMessages(), (std::vector<std::string>{kChinesePrompt, ""}));
    EXPECT_EQ(sensor->outputChanges(), (Outputs{{1, 1}, {1, 0}, {2, 1}, {1, 0}, {2, 0}}));
}

TEST_F(Capture, AFailedReadWhileWaitingForTheLift) {
    addSensor(FingerTimeline().finger(fingerImage()));
    kvSetDisplayFunc(&breakSensorAtPrompt);
    // A failed read during the lift wait is reported, unlike a failed read while waiting for the
    // finger, and the captured frame and the closing empty text still follow.
    EXPECT_EQ(kvGetImage(0, image.data(), 0, 1), KV_ERR_LIFT_READ);
    EXPECT_TRUE(sameFinger(image, fingerImage()));
    EXPECT_EQ(receivedMessages(), (std::vector<std::string>{kChinesePrompt, ""}));
}

TEST_F(Capture, AnotherFingerAfterTheLift) {
    // After 300 ms lifted, a different finger is placed, so the second capture, with no lift wait,
    // must return that finger.
    addSensor(FingerTimeline().finger(fingerImage(), 400).lifted(300).finger(otherFingerImage()));
    ASSERT_EQ(kvGetImage(0, image.data(), 0, 1), 0);
    EXPECT_TRUE(sameFinger(image, fingerImage()));
    ASSERT_EQ(kvGetImage(0, image.data(), 0, 0), 0);
    EXPECT_TRUE(sameFinger(image, otherFingerImage()));
}

TEST_F(Capture, IsoImageRecordOfACapture) {
    addSensor(FingerTimeline().finger(fingerImage()));
    std::vector<uint8_t> record(KV_ISO_RECORD_BYTES, 0xEE);
    ASSERT_EQ(kvGetISOImage(0, record.data(), 0, 0), 0);
    // The image bytes start at offset 46 in the record; rebuilding the record from them must
    // reproduce every byte, header included.
    std::vector<uint8_t> captured(record.begin() + 46, record.begin() + 46 + KV_IMAGE_BYTES);
    EXPECT_TRUE(sameFinger(captured, fingerImage()));
    std::vector<uint8_t> expected(KV_ISO_RECORD_BYTES);
    kv::buildFingerImageRecord(captured.data(), expected.data());
    EXPECT_EQ(record, expected);

    // After the reset, the simulated clock is switched on again so the 500 ms limits pass without
    // real waiting.
    machine().reset();
    machine().useSimulatedClock(true);
    addSensor();
    std::vector<uint8_t> untouched(KV_ISO_RECORD_BYTES, 0xEE);
    EXPECT_EQ(kvGetISOImage(0, untouched.data(), 500, 0), KV_ERR_TIMEOUT);
    EXPECT_EQ(kvGetISOImage(16, untouched.data(), 500, 0), KV_ERR_BAD_INDEX);
    // Failing calls leave the whole record buffer at 0xEE, so nothing is written into it on
    // failure.
    EXPECT_EQ(untouched, std::vector<uint8_t>(KV_ISO_RECORD_BYTES, 0xEE));
}

TEST_F(Capture, CancelOnAnIdleIndex) {
    addSensor();
    // -11 means the index is valid but idle; cancelling there sets no flag and opens no sensor.
    EXPECT_EQ(kv::cancel(0), -11);
    kvCancelGetImage(0);
    EXPECT_EQ(cancelFlag(0), 0);
    EXPECT_EQ(machine().opens(), 0u);
}

// The rules between threads, on the real clock.
class CaptureAcrossThreads : public Capture {
protected:
    void SetUp() override {
        Capture::SetUp();
        // These tests use steady_clock and real sleeps, so the simulated clock is turned off.
        machine().useSimulatedClock(false);
        sensor = addSensor();
    }

    // With a limit of 0 the capture only ends on a cancel; the lambda uses this->image, so each
    // test gets or waits for the future before the fixture goes away.
    std::future<int> startCapture(int timeLimitMs) {
        return std::async(std::launch::async,
                          [this, timeLimitMs] { return kvGetImage(0, image.data(), timeLimitMs, 0); });
    }

    std::shared_ptr<kv::sim::SimulatedSensor> sensor;
};

TEST_F(CaptureAcrossThreads, CancelEndsTheCaptureWithinAboutAFrame) {
    std::future<int> running = startCapture(0);
    waitUntilBusy(0);
    const auto start = std::chrono::steady_clock::now();
    kvCancelGetImage(0);  // returns once the capture has ended
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(running.get(), KV_ERR_CANCELLED);
    // The bound lies below one second so that a cancel which ends the capture promptly can be told
    // apart from one that waited out its full second.
    EXPECT_LT(waited, 1000ms) << "the cancel waited for its full second";
    EXPECT_EQ(busyFlag(0), 0);
    EXPECT_EQ(cancelFlag(0), 0);
}

TEST_F(CaptureAcrossThreads, ASecondCaptureOnTheIndexIsRefused) {
    std::future<int> running = startCapture(0);
    waitUntilBusy(0);
    // The first capture claims the index before it opens the sensor: count
    // the opens once it reads frames.
    for (int i = 0; i < 2000 && sensor->framesSent() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GT(sensor->framesSent(), 0u);
    const uint32_t opens = machine().opens();
    std::vector<uint8_t> second(KV_IMAGE_BYTES);
    EXPECT_EQ(kvGetImage(0, second.data(), 0, 0), KV_ERR_BUSY);
    EXPECT_EQ(machine().opens(), opens);
    // A 100 ms wait that still times out shows the first capture goes on after the refusal.
    EXPECT_EQ(running.wait_for(100ms), std::future_status::timeout) << "the first capture goes on";
    kvCancelGetImage(0);
    EXPECT_EQ(running.get(), KV_ERR_CANCELLED);
}

TEST_F(CaptureAcrossThreads, OfCapturesStartedTogetherOnlyOneRuns) {
    for (int round = 0; round < 5; ++round) {
        std::atomic<int> ready{0};
        // Each thread spins until both have arrived, so the two calls start as close together as
        // possible; five rounds repeat the race.
        auto start = [&] {
            ++ready;
            while (ready.load() < 2) {
            }
            std::vector<uint8_t> buffer(KV_IMAGE_BYTES);
            // No finger comes and the limit is 300 ms, so the capture that wins the index times
            // out and the other is refused as busy.
            return kvGetImage(0, buffer.data(), 300, 0);
        };
        std::future<int> first = std::async(std::launch::async, start);
        std::future<int> second = std::async(std::launch::async, start);
        std::vector<int> results{first.get(), second.get()};
        std::sort(results.begin(), results.end());
        EXPECT_EQ(results, (std::vector<int>{KV_ERR_BUSY, KV_ERR_TIMEOUT})) << round;
    }
}

}  // namespace
