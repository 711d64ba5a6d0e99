/*
 * Finds sensors by enumerating disks whose identity matches ExpectedInquiry, then opens or closes
 * the one at an index through the context's transport.
 */
#include "device/device_context.h"

#include <new>

namespace kv {

DeviceContext::~DeviceContext() {
    window = nullptr;
    language = 1;
}

int32_t DeviceContext::countSensors(int32_t* count) {
    int32_t found = 0;
    transport.Enumerate(ExpectedInquiry, &found, devicePaths);
    if (found == 0) return -1;
    *count = found;
    return 0;
}

int32_t DeviceContext::openSensor(int32_t index) {
    int32_t found = 0;
    transport.Enumerate(ExpectedInquiry, &found, devicePaths);
    if (found == 0) return -1;
    // The index counts only the sensors found in this enumeration, so with two found, index 2
    // gives -2.
    if (index < 0 || index >= found) return -2;
    return transport.Open(devicePaths[index], &handles[index]) == 0 ? 0 : -2;
}

int32_t DeviceContext::closeSensor(int32_t index) {
    transport.Close(handles[index]);
    return 0;
}

std::unique_ptr<DeviceContext> createDeviceContext() {
    return std::unique_ptr<DeviceContext>(new (std::nothrow) DeviceContext);
}

}  // namespace kv
