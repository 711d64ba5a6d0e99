// What the capture service asks of the sensors it owns: the library's device
// operations on their direct route, with the library's result codes.
#pragma once

#include "device/capture.h"

#include <cstdint>

namespace kvservice {

// How a capture is followed: the lift prompt's language, and an observer of
// its frames and messages (none: nobody follows it).
struct CaptureFollowing {
    int32_t language = 1;
    kv::CaptureObserver* observer = nullptr;
};

class DeviceAccess {
public:
    virtual ~DeviceAccess() = default;

    virtual int32_t count(int32_t& sensors) = 0;
    // The image as the sensor delivers it (not turned), 77 824 bytes.
    virtual int32_t capture(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval) = 0;
    // The same capture, followed; sensors that cannot show their frames
    // capture without.
    virtual int32_t captureFollowed(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval,
                                    const CaptureFollowing&) {
        return capture(index, image, timeoutMs, waitRemoval);
    }
    virtual int32_t cancel(int32_t index) = 0;
    virtual int32_t version(int32_t index, uint8_t* version) = 0;  // 20 bytes
    virtual int32_t serial(int32_t index, uint8_t* serial) = 0;    // 8 bytes
    virtual int32_t logo(int32_t index, uint8_t* logo) = 0;        // 24 bytes
};

}  // namespace kvservice
