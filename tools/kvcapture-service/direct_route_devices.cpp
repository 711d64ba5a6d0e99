#include "direct_route_devices.h"

#include "device/direct_route.h"
#include "kvoptical.h"

namespace kvservice {

int32_t DirectRouteDevices::count(int32_t& sensors) { return kv::direct::countSensors(&sensors); }

int32_t DirectRouteDevices::capture(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval) {
    // No window and no prompts: the application's own library draws.
    return captureFollowed(index, image, timeoutMs, waitRemoval, CaptureFollowing());
}

int32_t DirectRouteDevices::captureFollowed(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval,
                                            const CaptureFollowing& following) {
    kv::direct::CaptureSettings settings;
    settings.language = following.language;
    settings.observer = following.observer;
    if (!validIndex(index)) return kv::direct::captureImage(index, image, timeoutMs, waitRemoval, settings);
    {
        // Waits for an information request in progress on the sensor; from
        // now on such requests are refused until the capture ends. A second
        // capture on the sensor is refused by the capture itself.
        std::lock_guard turn(exchanges_[static_cast<size_t>(index)]);
        std::lock_guard lock(capturingMutex_);
        ++capturing_[static_cast<size_t>(index)];
    }
    const int32_t result = kv::direct::captureImage(index, image, timeoutMs, waitRemoval, settings);
    std::lock_guard lock(capturingMutex_);
    --capturing_[static_cast<size_t>(index)];
    return result;
}

int32_t DirectRouteDevices::cancel(int32_t index) { return kv::direct::cancelCapture(index); }

int32_t DirectRouteDevices::exchange(int32_t index, const std::function<int32_t()>& request) {
    if (!validIndex(index)) return request();
    std::lock_guard turn(exchanges_[static_cast<size_t>(index)]);
    {
        std::lock_guard lock(capturingMutex_);
        if (capturing_[static_cast<size_t>(index)] > 0) return KV_ERR_BUSY;
    }
    return request();
}

int32_t DirectRouteDevices::version(int32_t index, uint8_t* version) {
    return exchange(index, [&] { return kv::direct::getDeviceVersion(index, version); });
}

int32_t DirectRouteDevices::serial(int32_t index, uint8_t* serial) {
    return exchange(index, [&] { return kv::direct::getDeviceSerial(index, serial); });
}

int32_t DirectRouteDevices::logo(int32_t index, uint8_t* logo) {
    return exchange(index, [&] { return kv::direct::getDeviceLogo(index, logo); });
}

}  // namespace kvservice
