// The service's simulated sensors: each capture finds, after a short while
// without a finger, the next of the given images on the sensor (cycling
// through them), which stays for a while and is then lifted.
#pragma once

#include "direct_route_devices.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace kvservice {

struct FingerScript {
    std::vector<std::string> images;  // 256 x 304 PGM or raw 77 824-byte files
    int sensors = 1;
    unsigned arrivalMs = 500;  // no finger before it
    unsigned stayMs = 1000;    // the finger on the sensor, then lifted
};

class SimulatedFinger : public DirectRouteDevices {
public:
    // Adds the simulated sensors; false, with the reason, when an image
    // cannot be used.
    bool setUp(const FingerScript& script, std::string& error);

    int32_t capture(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval) override;

private:
    FingerScript script_;
    std::mutex mutex_;
    size_t nextImage_ = 0;
    std::array<bool, 16> capturing_{};
};

}  // namespace kvservice
