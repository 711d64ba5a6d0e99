// The one message of the capture service, for every request and every reply:
// 82 216 bytes, 32-bit little-endian integers, the data from the odd offset
// 293. A request starts as all zeros; the reply is read over it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kv {

inline constexpr uint32_t kServiceMessageBytes = 82216;
inline constexpr uint32_t kServiceDataBytes = 81923;

// The service's pipe, "\\.\PIPE\" followed by this name.
inline constexpr char kServicePipeName[] = "__KV_OPTICAL_Attendance_DRIVER_NAMEDPIPE__";

enum ServiceCommand : uint32_t {
    kServiceGetDeviceNum = 0x1111,
    kServiceGetImage = 0x1112,
    kServiceCancelGetImage = 0x1113,
    kServiceGetDeviceVersion = 0x1114,
    kServiceGetDeviceSerial = 0x1115,
    kServiceGetDeviceLogo = 0x1117,
};

#pragma pack(push, 1)
struct ServiceMessage {
    uint32_t command;
    int32_t deviceCount;   // reply to the device-count request
    int32_t deviceIndex;
    int32_t status;        // reply: 0, or the service's result code
    uint32_t dataLength;   // image request: the room for the image; reply: bytes in data
    uint32_t reserved1;
    int32_t timeout;       // image request: the time limit in milliseconds, 0 for none
    int32_t waitRemoval;   // image request: nonzero to wait until the finger is lifted
    uint8_t reserved2[261];
    uint8_t data[kServiceDataBytes];
};
#pragma pack(pop)

static_assert(std::endian::native == std::endian::little, "the service message is little-endian");
static_assert(sizeof(ServiceMessage) == kServiceMessageBytes);
static_assert(offsetof(ServiceMessage, command) == 0);
static_assert(offsetof(ServiceMessage, deviceCount) == 4);
static_assert(offsetof(ServiceMessage, deviceIndex) == 8);
static_assert(offsetof(ServiceMessage, status) == 12);
static_assert(offsetof(ServiceMessage, dataLength) == 16);
static_assert(offsetof(ServiceMessage, timeout) == 24);
static_assert(offsetof(ServiceMessage, waitRemoval) == 28);
static_assert(offsetof(ServiceMessage, data) == 293);

}  // namespace kv
