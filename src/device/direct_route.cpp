/*
 * Each device function makes its own DeviceContext, opens the sensor at the index, runs one vendor
 * command or the capture, and lets the context go. The caller's buffer is filled only when the
 * result is 0.
 */
#include "device/direct_route.h"

#include "device/vendor_commands.h"

#include <cstring>
#include <memory>
#include <new>

namespace kv::direct {

namespace {

bool validIndex(int32_t index) { return index >= 0 && index < kMaxDevices; }

// Opens the sensor at index, runs one command on it and closes it again.
template <typename Command>
int32_t withOpenSensor(int32_t index, Command command) {
    // Every failure before the command runs, whether a bad index, no memory or a sensor that would
    // not open, becomes -1.
    if (!validIndex(index)) return -1;
    std::unique_ptr<DeviceContext> context = createDeviceContext();
    if (!context) return -1;
    if (context->openSensor(index) != 0) return -1;
    const int32_t result = command(*context);
    context->closeSensor(index);
    return result;
}

// One part of the information block.
int32_t readInfoBlockPart(int32_t index, uint32_t offset, uint32_t bytes, uint8_t* out) {
    // The whole block is read, and only the slice at offset is copied out; for the serial that is
    // kSerialBytes starting at kSerialOffset.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kInfoBlockBytes]);
    if (!block) return -1;
    const int32_t result =
        withOpenSensor(index, [&](DeviceContext& context) { return ReadInfoBlock(context, index, block.get()); });
    if (result == 0) std::memcpy(out, block.get() + offset, bytes);
    return result;
}

}  // namespace

int32_t countSensors(int32_t* count) {
    std::unique_ptr<DeviceContext> context = createDeviceContext();
    if (!context) return -1;
    return context->countSensors(count);
}

int32_t captureImage(int32_t index, uint8_t* image, int32_t timeLimitMs, int32_t waitForLift,
                     const CaptureSettings& settings) {
    if (!validIndex(index)) return -10;
    std::unique_ptr<DeviceContext> context = createDeviceContext();
    if (!context) return -1;
    // The context takes the caller's window and language, so the capture draws and prompts with
    // them.
    context->window = settings.window;
    context->language = settings.language;
    // capture claims the index and opens and closes the sensor itself, so none of that happens
    // here.
    return capture(*context, index, image, kFrameBytes, timeLimitMs, waitForLift, settings.displayFunc, settings.observer);
}

int32_t cancelCapture(int32_t index) { return cancel(index); }

int32_t getDeviceVersion(int32_t index, uint8_t* version) {
    // The reply goes into a local payload, so version stays untouched unless the command returns
    // 0.
    uint8_t payload[kVersionBytes];
    const int32_t result =
        withOpenSensor(index, [&](DeviceContext& context) { return GetVersion(context, index, payload); });
    if (result == 0) std::memcpy(version, payload, sizeof payload);
    return result;
}

int32_t getDeviceSerial(int32_t index, uint8_t* serial) {
    return readInfoBlockPart(index, kSerialOffset, kSerialBytes, serial);
}

int32_t getDeviceLogo(int32_t index, uint8_t* logo) { return readInfoBlockPart(index, kLogoOffset, kLogoBytes, logo); }

}  // namespace kv::direct
