#include "direct_route_devices.h"

#include "device/direct_route.h"

namespace kvservice {

int32_t DirectRouteDevices::count(int32_t& sensors) { return kv::direct::countSensors(&sensors); }

int32_t DirectRouteDevices::capture(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval) {
    // No window and no prompts: the application's own library draws.
    const kv::direct::CaptureSettings settings;
    return kv::direct::captureImage(index, image, timeoutMs, waitRemoval, settings);
}

int32_t DirectRouteDevices::cancel(int32_t index) { return kv::direct::cancelCapture(index); }

int32_t DirectRouteDevices::version(int32_t index, uint8_t* version) {
    return kv::direct::getDeviceVersion(index, version);
}

int32_t DirectRouteDevices::serial(int32_t index, uint8_t* serial) { return kv::direct::getDeviceSerial(index, serial); }

int32_t DirectRouteDevices::logo(int32_t index, uint8_t* logo) { return kv::direct::getDeviceLogo(index, logo); }

}  // namespace kvservice
