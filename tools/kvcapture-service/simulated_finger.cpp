#include "simulated_finger.h"

#include "platform/sim/simulated_machine.h"

namespace kvservice {

namespace {

// The list when none is given: each image in turn, or person 1.
std::string defaultFingers(size_t images) {
    if (images == 0) return "1";
    std::string text;
    for (size_t i = 1; i <= images; ++i) text += (i > 1 ? ",#" : "#") + std::to_string(i);
    return text;
}

}  // namespace

bool SimulatedFinger::setUp(const FingerScript& script, std::string& error) {
    script_ = script;
    if (script_.sensors < 1 || script_.sensors > 16) {
        error = "between 1 and 16 simulated sensors";
        return false;
    }
    try {
        source_ = std::make_unique<kvfinger::FingerSource>(script_.seed, script_.images);
        // Every image is read once now, so that a bad file is reported at the start.
        source_->checkImageFiles();
        auto fingers = kvfinger::parseFingerList(script_.fingers.empty() ? defaultFingers(script_.images.size())
                                                                         : script_.fingers);
        for (const auto& finger : fingers)
            if (finger && finger->kind == kvfinger::Finger::Kind::ImageFile &&
                finger->image >= script_.images.size())
                throw kvfinger::FingerSourceError("the list names image #" + std::to_string(finger->image + 1) +
                                                  ", but " + std::to_string(script_.images.size()) +
                                                  " image files were given");
        sequence_ = std::make_unique<kvfinger::CaptureSequence>(*source_, std::move(fingers), script_.arrivalMs,
                                                                script_.stayMs);
    } catch (const kvfinger::FingerSourceError& failure) {
        error = failure.what();
        return false;
    }
    kv::sim::SimulatedMachine& machine = kv::sim::simulatedMachine();
    machine.reset();
    for (int sensor = 0; sensor < script_.sensors; ++sensor) machine.addSensor();
    return true;
}

int32_t SimulatedFinger::captureFollowed(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval,
                                         const CaptureFollowing& following) {
    bool scripted = index >= 0 && index < script_.sensors;
    if (scripted) {
        std::lock_guard lock(mutex_);
        // A second capture on a busy index is refused by the capture itself;
        // it must not change the finger under the first, nor use up a finger.
        if (!capturing_[static_cast<size_t>(index)]) {
            kv::sim::simulatedMachine().sensorAt(static_cast<size_t>(index))->setTimeline(sequence_->nextCapture());
            capturing_[static_cast<size_t>(index)] = true;
        } else {
            scripted = false;
        }
    }
    const int32_t result = DirectRouteDevices::captureFollowed(index, image, timeoutMs, waitRemoval, following);
    if (scripted) {
        std::lock_guard lock(mutex_);
        capturing_[static_cast<size_t>(index)] = false;
    }
    return result;
}

}  // namespace kvservice
