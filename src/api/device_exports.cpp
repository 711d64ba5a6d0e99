// The device exports. Each runs its direct route first (the sensor attached
// to this computer) and, when that does not succeed, turns to the capture
// service over its pipe under the rule of the export, returning the
// service's answer.
#include "api/module_settings.h"
#include "device/direct_route.h"
#include "device/draw_image.h"
#include "device/rotate180.h"
#include "kvoptical.h"
#include "service/forwarded_requests.h"

namespace {

bool validIndex(int index) { return index >= 0 && index < kv::kMaxDevices; }

}  // namespace

extern "C" {

KV_API int KV_STDCALL kvGetDeviceNum(int* count) {
    if (kv::direct::countSensors(count) == 0) return 0;
    // No sensor here: the service's count, written only when it answers 0.
    return kv::ForwardGetDeviceNum(count);
}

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
    if (result != KV_ERR_DEVICE) return result;

    // No sensor at the index could be opened: the capture service captures.
    // It hands over no messages, so the callback is let go until the caller
    // sets one again; its image comes as the sensor delivers it, so it is
    // turned like a frame of our own, and the window shows the buffer as the
    // caller receives it, whatever the service answered.
    settings.displayFunc.store(nullptr, std::memory_order_relaxed);
    const int serviceResult =
        kv::ForwardGetImage(index, image, KV_IMAGE_BYTES, timeLimitMs, waitForLift);
    kv::Rotate180(image);
    kv::DrawImage(settings.imageWindow.load(std::memory_order_relaxed), image, KV_IMAGE_WIDTH, KV_IMAGE_HEIGHT);
    return serviceResult;
}

KV_API void KV_STDCALL kvCancelGetImage(int index) {
    if (!validIndex(index)) return;
    // Both, always: the capture may wait here or in the capture service.
    kv::direct::cancelCapture(index);
    kv::ForwardCancelGetImage(index);
}

KV_API int KV_STDCALL kvGetDeviceVersion(int index, unsigned char* version) {
    if (!validIndex(index)) return KV_ERR_DEVICE;
    const int result = kv::direct::getDeviceVersion(index, version);
    return result == 0 ? 0 : kv::ForwardGetDeviceVersion(index, version);
}

KV_API int KV_STDCALL kvGetDeviceSerial(int index, unsigned char* serial) {
    if (!validIndex(index)) return KV_ERR_DEVICE;
    const int result = kv::direct::getDeviceSerial(index, serial);
    return result == 0 ? 0 : kv::ForwardGetDeviceSerial(index, serial);
}

KV_API int KV_STDCALL kvGetDeviceLogo(int index, unsigned char* logo) {
    if (!validIndex(index)) return KV_ERR_DEVICE;
    const int result = kv::direct::getDeviceLogo(index, logo);
    return result == 0 ? 0 : kv::ForwardGetDeviceLogo(index, logo);
}

}  // extern "C"
