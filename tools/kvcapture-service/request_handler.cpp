/*
 * Decodes one fixed-size service message, runs its command on DeviceAccess and fills a reply. The
 * reply echoes the command and device index with a status, and for a successful data command also
 * the data and its length. answerRequest returns what the log needs, and commandName gives each
 * command a printable name.
 */
#include "request_handler.h"

#include "kvoptical.h"

#include <cstdio>
#include <cstring>

namespace kvservice {

namespace {

// The lengths a successful reply announces in dataLength for each data command.
constexpr uint32_t kImageBytes = KV_IMAGE_BYTES;
constexpr uint32_t kVersionBytes = 20;
constexpr uint32_t kSerialBytes = 8;
constexpr uint32_t kLogoBytes = 24;

// Runs a data request and announces its data when it succeeded.
template <typename Operation>
int32_t withData(kv::ServiceMessage& reply, uint32_t length, Operation operation) {
    // The operation writes straight into reply.data; dataLength stays 0 on any nonzero status.
    const int32_t status = operation(reply.data);
    reply.dataLength = status == 0 ? length : 0;
    return status;
}

}  // namespace

HandledRequest answerRequest(const uint8_t* request, size_t length, kv::ServiceMessage& reply,
                             DeviceAccess& devices) {
    // Zeroed first, so every field a command does not set goes out as 0.
    std::memset(&reply, 0, sizeof reply);
    HandledRequest handled;
    // Checked before anything is copied, so a request of the wrong size is never read as a
    // message; its command and index stay 0 in the log.
    if (length != kv::kServiceMessageBytes) {
        // Not the library's message: nothing in it is trusted.
        reply.status = handled.status = KV_ERR_SERVICE_BAD_REQUEST;
        return handled;
    }
    kv::ServiceMessage in;
    std::memcpy(&in, request, sizeof in);
    // Echoed even when the command turns out to be unknown.
    handled.command = reply.command = in.command;
    handled.deviceIndex = reply.deviceIndex = in.deviceIndex;
    const int32_t index = in.deviceIndex;

    int32_t status;
    switch (in.command) {
        case kv::kServiceGetDeviceNum: {
            int32_t sensors = 0;
            status = devices.count(sensors);
            if (status == 0) reply.deviceCount = sensors;
            break;
        }
        case kv::kServiceGetImage:
            // The client's dataLength is the room it offers; a capture runs only when a whole
            // image fits.
            if (in.dataLength < kImageBytes) {
                status = KV_ERR_SERVICE_BAD_REQUEST;  // no room for a whole image
                break;
            }
            status = withData(reply, kImageBytes, [&](uint8_t* data) {
                return devices.capture(index, data, in.timeout, in.waitRemoval);
            });
            break;
        case kv::kServiceCancelGetImage:
            status = devices.cancel(index);
            break;
        case kv::kServiceGetDeviceVersion:
            status = withData(reply, kVersionBytes, [&](uint8_t* data) { return devices.version(index, data); });
            break;
        case kv::kServiceGetDeviceSerial:
            status = withData(reply, kSerialBytes, [&](uint8_t* data) { return devices.serial(index, data); });
            break;
        case kv::kServiceGetDeviceLogo:
            status = withData(reply, kLogoBytes, [&](uint8_t* data) { return devices.logo(index, data); });
            break;
        default:
            status = KV_ERR_SERVICE_BAD_REQUEST;
            break;
    }
    if (status != 0) {
        // A failed request carries no data: a capture may have left a frame.
        std::memset(reply.data, 0, sizeof reply.data);
        reply.dataLength = 0;
    }
    reply.status = handled.status = status;
    return handled;
}

// unknown is the caller's buffer, so the returned text lasts as long as that buffer; 16 bytes hold
// "0xFFFFFFFF" and its terminator.
const char* commandName(uint32_t command, char (&unknown)[16]) {
    switch (command) {
        case kv::kServiceGetDeviceNum: return "GetDeviceNum";
        case kv::kServiceGetImage: return "GetImage";
        case kv::kServiceCancelGetImage: return "CancelGetImage";
        case kv::kServiceGetDeviceVersion: return "GetDeviceVersion";
        case kv::kServiceGetDeviceSerial: return "GetDeviceSerial";
        case kv::kServiceGetDeviceLogo: return "GetDeviceLogo";
        default:
            std::snprintf(unknown, sizeof unknown, "0x%X", static_cast<unsigned>(command));
            return unknown;
    }
}

}  // namespace kvservice
