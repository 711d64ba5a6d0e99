// The direct route of each device function: the sensor attached to this
// computer, reached through a DeviceContext made and destroyed within the
// call. These return the direct route's own result codes; the exports decide
// what a failure leads to, and a program that owns the sensors (the capture
// service) calls these rather than the exports.
#pragma once

#include "device/capture.h"

#include <cstdint>

namespace kv::direct {

// 0 with the number of sensors in *count; -1 when none is found (count untouched).
int32_t countSensors(int32_t* count);

// The settings a capture takes from its caller.
struct CaptureSettings {
    void* window = nullptr;                      // the good frame is drawn here; nothing without one
    int32_t language = 1;                        // 1: Chinese lift prompt, else English
    MessageCallbackSource displayFunc = nullptr; // read each time a message is handed over
    CaptureObserver* observer = nullptr;         // follows the frames and messages of the capture
};

// Captures into image (77824 bytes) as the sensor delivers it (not turned).
// Codes of kv::capture: 0, -1, -2, -3, -5, -10, -11.
int32_t captureImage(int32_t index, uint8_t* image, int32_t timeLimitMs, int32_t waitForLift,
                     const CaptureSettings& settings);

// Codes of kv::cancel: 0, -10, -11.
int32_t cancelCapture(int32_t index);

// 0 with the buffer written; -1 for an index outside 0 to 15 or when the
// sensor was not found or did not open; -2 no reply; -3 reply to another
// command; -4 the sensor reported failure. The buffer is written only on 0.
int32_t getDeviceVersion(int32_t index, uint8_t* version);  // 20 bytes
int32_t getDeviceSerial(int32_t index, uint8_t* serial);    // 8 bytes
int32_t getDeviceLogo(int32_t index, uint8_t* logo);        // 24 bytes

}  // namespace kv::direct
