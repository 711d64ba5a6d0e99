// The sensors as one client's request sees them: a capture is registered with
// the service, so that stopping the service cancels it, and is cancelled when
// the client goes away while it waits for a finger.
#pragma once

#include "device_access.h"

#include <array>
#include <functional>
#include <mutex>
#include <vector>

namespace kvservice {

// The device indexes on which the service's own captures run.
class ActiveCaptures {
public:
    // false once closed: the service stops and starts no capture.
    bool begin(int32_t index);
    void end(int32_t index);
    void close();
    std::vector<int32_t> running();

private:
    std::mutex mutex_;
    std::array<int, 16> counts_{};
    bool closed_ = false;
};

// Cancels a capture until it has ended: a cancel that comes before the
// capture has marked its index busy would otherwise be lost.
void cancelUntilEnded(DeviceAccess& devices, int32_t index, const std::function<bool()>& ended);

// Waits until the client of a connection hangs up.
class ClientWatch {
public:
    virtual ~ClientWatch() = default;
    // true when the client went away; false once stopWaiting was called.
    virtual bool waitForHangup() = 0;
    virtual void stopWaiting() = 0;
};

class ClientCapture : public DeviceAccess {
public:
    ClientCapture(DeviceAccess& devices, ActiveCaptures& active, ClientWatch& watch)
        : devices_(devices), active_(active), watch_(watch) {}

    int32_t count(int32_t& sensors) override { return devices_.count(sensors); }
    int32_t capture(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval) override;
    int32_t cancel(int32_t index) override { return devices_.cancel(index); }
    int32_t version(int32_t index, uint8_t* version) override { return devices_.version(index, version); }
    int32_t serial(int32_t index, uint8_t* serial) override { return devices_.serial(index, serial); }
    int32_t logo(int32_t index, uint8_t* logo) override { return devices_.logo(index, logo); }

private:
    DeviceAccess& devices_;
    ActiveCaptures& active_;
    ClientWatch& watch_;
};

}  // namespace kvservice
