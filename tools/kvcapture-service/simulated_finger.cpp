#include "simulated_finger.h"

#include "kvoptical_sim.h"

namespace kvservice {

bool SimulatedFinger::setUp(const FingerScript& script, std::string& error) {
    script_ = script;
    if (script_.images.empty()) {
        error = "no image for the simulated finger";
        return false;
    }
    if (script_.sensors < 1 || script_.sensors > 16) {
        error = "between 1 and 16 simulated sensors";
        return false;
    }
    kvSimReset();
    for (int sensor = 0; sensor < script_.sensors; ++sensor) kvSimAddSensor(nullptr);
    // Every image is tried once, so that a bad file is reported at the start.
    for (const std::string& path : script_.images) {
        if (kvSimClearTimeline(0) != 0 || kvSimAddFingerFile(0, path.c_str(), 1) != 0) {
            error = "cannot use " + path + " as a finger image (a 256 x 304 PGM or 77824 raw bytes)";
            return false;
        }
    }
    kvSimClearTimeline(0);
    return true;
}

int32_t SimulatedFinger::capture(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval) {
    bool scripted = index >= 0 && index < script_.sensors;
    if (scripted) {
        std::lock_guard lock(mutex_);
        // A second capture on a busy index is refused by the capture itself;
        // it must not change the finger under the first.
        if (!capturing_[static_cast<size_t>(index)]) {
            const std::string& path = script_.images[nextImage_];
            nextImage_ = (nextImage_ + 1) % script_.images.size();
            kvSimClearTimeline(index);
            kvSimAddNoFinger(index, script_.arrivalMs);
            kvSimAddFingerFile(index, path.c_str(), script_.stayMs);
            kvSimAddNoFinger(index, KV_SIM_FOREVER);
            capturing_[static_cast<size_t>(index)] = true;
        } else {
            scripted = false;
        }
    }
    const int32_t result = DirectRouteDevices::capture(index, image, timeoutMs, waitRemoval);
    if (scripted) {
        std::lock_guard lock(mutex_);
        capturing_[static_cast<size_t>(index)] = false;
    }
    return result;
}

}  // namespace kvservice
