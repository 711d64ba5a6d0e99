// The six device requests that the capture service can serve in place of a
// sensor the library cannot reach. Each returns the channel's failure
// (kServiceUnreachable, kServiceNoReply) or the reply's status, 0 for success;
// on any failure the caller's output is left untouched. Data is copied as it
// comes, but never more than the caller's room for the request nor more than
// the message's data field holds.
#pragma once

#include <cstdint>

namespace kv {

// The caller's room for each request's data.
inline constexpr uint32_t kForwardedImageBytes = 77824;
inline constexpr uint32_t kForwardedVersionBytes = 20;
inline constexpr uint32_t kForwardedSerialBytes = 8;
inline constexpr uint32_t kForwardedLogoBytes = 24;

int32_t ForwardGetDeviceNum(int32_t* count);
// capacity is both what the service is told and the most that is copied.
int32_t ForwardGetImage(int32_t deviceIndex, uint8_t* image, uint32_t capacity, int32_t timeoutMs,
                        int32_t waitRemoval);
int32_t ForwardCancelGetImage(int32_t deviceIndex);
int32_t ForwardGetDeviceVersion(int32_t deviceIndex, uint8_t* version);  // kForwardedVersionBytes
int32_t ForwardGetDeviceSerial(int32_t deviceIndex, uint8_t* serial);    // kForwardedSerialBytes
int32_t ForwardGetDeviceLogo(int32_t deviceIndex, uint8_t* logo);        // kForwardedLogoBytes

}  // namespace kv
