// The per-call device object of the direct route: every device function
// creates one on the heap, finds and opens the sensor through it, and
// destroys it before it returns. Nothing in it outlives the call.
#pragma once

#include "device/pass_through_transport.h"

#include <cstdint>
#include <memory>

namespace kv {

struct DeviceContext {
    DeviceContext() = default;
    ~DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    void* window = nullptr;  // where a capture draws its image
    int32_t language = 1;    // 1 selects the Chinese lift prompt, anything else English
    PassThroughTransport transport;
    char devicePaths[kMaxDevices][kDevicePathBytes] = {};  // written by Enumerate
    platform::DeviceHandle handles[kMaxDevices] = {};      // written by Open

    // 0 with the number of sensors written to count, or -1 when none is found.
    int32_t countSensors(int32_t* count);

    // Enumerates afresh and opens the sensor at index: 0 with the handle in
    // handles[index]; -1 when no sensor is found; -2 when index names no
    // sensor found or the sensor fails to open.
    int32_t openSensor(int32_t index);

    // Closes the handle of index; 0.
    int32_t closeSensor(int32_t index);
};

// A new context, or null when its memory cannot be had.
std::unique_ptr<DeviceContext> createDeviceContext();

}  // namespace kv
