/*
 * Forwards device requests to the capture service. Each one builds a zeroed message holding its
 * command and device index, and exchanges it through CallCaptureService. On a zero result it
 * copies the reply's device count or data into the caller's output. A channel failure or a nonzero
 * reply status returns before any output is written.
 */
#include "service/forwarded_requests.h"

#include "service/service_channel.h"
#include "service/service_message.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

// A request of all zeros but its command and device index.
void startRequest(ServiceMessage& message, uint32_t command, int32_t deviceIndex) {
    // Every request starts as all zeros, so fields a command does not use, reserved bytes
    // included, are sent as zero.
    std::memset(&message, 0, sizeof message);
    message.command = command;
    message.deviceIndex = deviceIndex;
}

// Sends the request; the channel's failure or else the reply's status.
int32_t exchange(ServiceMessage& message) {
    const int32_t channel = CallCaptureService(message);
    // A channel failure takes precedence over whatever status the partly exchanged message may
    // hold.
    if (channel != 0) return channel;
    return message.status;
}

// The reply's data, bounded by the caller's room and by the data field.
void copyReplyData(const ServiceMessage& message, uint8_t* destination, uint32_t room) {
    // Takes the smallest of the three bounds: a reply that claims 90000 bytes copies only 20 into
    // a version buffer, and one that claims 5 copies 5.
    const uint32_t length = std::min({message.dataLength, room, kServiceDataBytes});
    std::memcpy(destination, message.data, length);
}

int32_t forwardDataRequest(uint32_t command, int32_t deviceIndex, uint8_t* destination, uint32_t room) {
    ServiceMessage message;
    startRequest(message, command, deviceIndex);
    const int32_t result = exchange(message);
    if (result != 0) return result;
    copyReplyData(message, destination, room);
    return 0;
}

}  // namespace

int32_t ForwardGetDeviceNum(int32_t* count) {
    ServiceMessage message;
    startRequest(message, kServiceGetDeviceNum, 0);
    const int32_t result = exchange(message);
    if (result != 0) return result;
    *count = message.deviceCount;
    return 0;
}

int32_t ForwardGetImage(int32_t deviceIndex, uint8_t* image, uint32_t capacity, int32_t timeoutMs,
                        int32_t waitRemoval) {
    ServiceMessage message;
    startRequest(message, kServiceGetImage, deviceIndex);
    // The room is sent so the service knows the buffer's size, and the same value bounds the copy
    // below.
    message.dataLength = capacity;
    message.timeout = timeoutMs;
    message.waitRemoval = waitRemoval;
    const int32_t result = exchange(message);
    if (result != 0) return result;
    copyReplyData(message, image, capacity);
    return 0;
}

int32_t ForwardCancelGetImage(int32_t deviceIndex) {
    ServiceMessage message;
    startRequest(message, kServiceCancelGetImage, deviceIndex);
    return exchange(message);
}

int32_t ForwardGetDeviceVersion(int32_t deviceIndex, uint8_t* version) {
    return forwardDataRequest(kServiceGetDeviceVersion, deviceIndex, version, kForwardedVersionBytes);
}

int32_t ForwardGetDeviceSerial(int32_t deviceIndex, uint8_t* serial) {
    return forwardDataRequest(kServiceGetDeviceSerial, deviceIndex, serial, kForwardedSerialBytes);
}

int32_t ForwardGetDeviceLogo(int32_t deviceIndex, uint8_t* logo) {
    return forwardDataRequest(kServiceGetDeviceLogo, deviceIndex, logo, kForwardedLogoBytes);
}

}  // namespace kv
