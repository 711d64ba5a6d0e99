// The sensors attached to this computer, through the library's direct route
// (never its exports, which would hand a failure back to this service).
#pragma once

#include "device_access.h"

namespace kvservice {

class DirectRouteDevices : public DeviceAccess {
public:
    int32_t count(int32_t& sensors) override;
    int32_t capture(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval) override;
    int32_t cancel(int32_t index) override;
    int32_t version(int32_t index, uint8_t* version) override;
    int32_t serial(int32_t index, uint8_t* serial) override;
    int32_t logo(int32_t index, uint8_t* logo) override;
};

}  // namespace kvservice
