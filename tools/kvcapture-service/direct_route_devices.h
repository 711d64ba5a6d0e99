// The sensors attached to this computer, through the library's direct route
// (never its exports, which would hand a failure back to this service).
//
// A sensor runs one exchange at a time: a reply read after another client's
// command would be that command's reply. Requests of several clients for one
// sensor therefore take turns, and a version, serial or logo request for a
// sensor that is capturing is answered at once with KV_ERR_BUSY rather than
// cutting into the capture's exchanges. A cancel always goes through.
#pragma once

#include "device_access.h"

#include <array>
#include <functional>
#include <mutex>

namespace kvservice {

class DirectRouteDevices : public DeviceAccess {
public:
    int32_t count(int32_t& sensors) override;
    int32_t capture(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval) override;
    int32_t captureFollowed(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval,
                            const CaptureFollowing& following) override;
    int32_t cancel(int32_t index) override;
    int32_t version(int32_t index, uint8_t* version) override;
    int32_t serial(int32_t index, uint8_t* serial) override;
    int32_t logo(int32_t index, uint8_t* logo) override;

private:
    static constexpr int kSensors = 16;
    static bool validIndex(int32_t index) { return index >= 0 && index < kSensors; }
    int32_t exchange(int32_t index, const std::function<int32_t()>& request);

    std::array<std::mutex, kSensors> exchanges_;
    std::mutex capturingMutex_;
    std::array<int, kSensors> capturing_{};  // captures this service runs on each sensor
};

}  // namespace kvservice
