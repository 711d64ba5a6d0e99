// The service's simulated sensors: each capture meets, after a short while
// without a finger, the next finger of a list (a synthetic person of a seed,
// or an image file), which stays for a while and is then lifted; the list
// starts over after its last finger. Without a list the image files come in
// turn, or, without files, person 1 over and over (each time their next
// impression).
#pragma once

#include "direct_route_devices.h"
#include "finger_script.h"
#include "finger_source.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvservice {

class SimulatedFinger : public DirectRouteDevices {
public:
    // Adds the simulated sensors; false, with the reason, when the list or
    // an image cannot be used.
    bool setUp(const FingerScript& script, std::string& error);

    int32_t captureFollowed(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval,
                            const CaptureFollowing& following) override;

private:
    FingerScript script_;
    std::unique_ptr<kvfinger::FingerSource> source_;
    std::unique_ptr<kvfinger::CaptureSequence> sequence_;
    std::mutex mutex_;
    std::array<bool, 16> capturing_{};
};

}  // namespace kvservice
