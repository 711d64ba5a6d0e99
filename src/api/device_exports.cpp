// The device exports on their direct route: the sensor attached to this
// computer. A direct-route failure is returned as its own code.
#include "api/module_settings.h"
#include "device/direct_route.h"
#include "device/rotate180.h"
#include "kvoptical.h"

namespace {

bool validIndex(int index) { return index >= 0 && index < kv::kMaxDevices; }

}  // namespace

extern "C" {

KV_API int KV_STDCALL kvGetDeviceNum(int* count) { return kv::direct::countSensors(count); }

KV_API int KV_STDCALL kvGetImage(int index, unsigned char* image, int timeLimitMs, int waitForLift) {
    if (!validIndex(index)) return KV_ERR_BAD_INDEX;
    kv::ModuleSettings& settings = kv::moduleSettings();
    kv::direct::CaptureSettings capture;
    capture.window = settings.imageWindow.load(std::memory_order_relaxed);
    capture.language = settings.language.load(std::memory_order_relaxed);
    capture.displayFunc = &settings.displayFunc;
    const int result = kv::direct::captureImage(index, image, timeLimitMs, waitForLift, capture);
    // Whatever the capture returned, the caller's buffer is turned: the
    // sensor delivers its frames upside down.
    kv::Rotate180(image);
    return result;
}

KV_API void KV_STDCALL kvCancelGetImage(int index) {
    if (!validIndex(index)) return;
    kv::direct::cancelCapture(index);
}

KV_API int KV_STDCALL kvGetDeviceVersion(int index, unsigned char* version) {
    return kv::direct::getDeviceVersion(index, version);
}

KV_API int KV_STDCALL kvGetDeviceSerial(int index, unsigned char* serial) {
    return kv::direct::getDeviceSerial(index, serial);
}

KV_API int KV_STDCALL kvGetDeviceLogo(int index, unsigned char* logo) { return kv::direct::getDeviceLogo(index, logo); }

}  // extern "C"
