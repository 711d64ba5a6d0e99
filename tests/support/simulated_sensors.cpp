/*
 * Puts the process-wide simulated machine, module settings and capture flags into a known state
 * before and after every fixture test, so no test inherits another's sensors or state. On POSIX a
 * global test environment gives each test program its own capture flags object. Two fixed finger
 * images and a sampled row comparison let tests tell which finger a capture shows.
 */
#include "support/simulated_sensors.h"

#include "api/module_settings.h"
#include "platform/platform.h"
#include "support/synthetic_finger.h"

#include <algorithm>
#include <cstring>

#ifndef _WIN32
#include "platform/posix/shared_capture_flags.h"

#include <unistd.h>

#include <string>
#endif

namespace kvtest {

namespace {

void clearCaptureFlags() {
    kv::platform::CaptureFlags& flags = kv::platform::captureFlags();
    // Zeroing the whole structure clears every field at once.
    std::memset(&flags, 0, sizeof flags);
}

void resetModuleSettings() {
    kv::ModuleSettings& settings = kv::moduleSettings();
    settings.imageWindow.store(nullptr);
    settings.displayFunc.store(nullptr);
    settings.language.store(1);
}

#ifndef _WIN32
// Test programs run side by side (ctest -j, other work trees): each keeps
// the capture flags of its in-process captures in an object of its own.
class PrivateCaptureFlags : public ::testing::Environment {
public:
    void SetUp() override {
        // The process id keeps test programs running at the same time from sharing one flags
        // object.
        name_ = "/kvoptical-test-flags-" + std::to_string(getpid());
        kv::platform::useCaptureFlagsObject(name_.c_str());
    }
    void TearDown() override { kv::platform::removeCaptureFlagsObject(name_.c_str()); }

private:
    std::string name_;
};

[[maybe_unused]] ::testing::Environment* const privateCaptureFlags =
    ::testing::AddGlobalTestEnvironment(new PrivateCaptureFlags);
#endif

}  // namespace

void SimulatedSensorTest::SetUp() {
    machine().reset();
    machine().useSimulatedClock(true);
    resetModuleSettings();
    clearCaptureFlags();
}

void SimulatedSensorTest::TearDown() {
    machine().reset();
    resetModuleSettings();
    clearCaptureFlags();
}

std::shared_ptr<kv::sim::SimulatedSensor> SimulatedSensorTest::addSensor(kv::sim::FingerTimeline timeline) {
    auto sensor = machine().addSensor();
    sensor->setTimeline(std::move(timeline));
    return sensor;
}

const std::vector<uint8_t>& fingerImage() {
    // The function-local static draws the image once, on first use; later calls return the same
    // vector.
    static const std::vector<uint8_t> image = syntheticFingerprint();
    return image;
}

const std::vector<uint8_t>& otherFingerImage() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> turned = syntheticFingerprint();
        std::reverse(turned.begin(), turned.end());
        return turned;
    }();
    return image;
}

bool capturedFinger(const std::vector<uint8_t>& captured, const std::vector<uint8_t>& finger) {
    // Rows are 256 bytes wide, so 304 * 256 = 77 824 bytes is one full image; anything shorter is
    // never that finger.
    if (captured.size() < 304 * 256 || finger.size() < 304 * 256) return false;
    // Only rows 3, 7, ..., 303 are compared, 76 rows in all, because only these are kept exactly
    // through resampling; a difference in any other row is not counted.
    for (size_t r = 3; r < 304; r += 4)
        if (std::memcmp(&captured[r * 256], &finger[r * 256], 256) != 0) return false;
    return true;
}

}  // namespace kvtest
