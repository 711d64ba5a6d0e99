// The packet commands of the sensor and the image read, on an open sensor of
// a DeviceContext. A command packet goes out with block 0x71; the reply packet
// (status 0x3000 for success, the command code echoed at offset 4, the
// payload from offset 6) comes back with block 0x72.
#pragma once

#include "device/device_context.h"

#include <cstdint>

namespace kv {

constexpr uint16_t kCommandGetVersion = 7;
constexpr uint16_t kCommandSetOutput = 8;
constexpr uint16_t kCommandReadInfoBlock = 11;
constexpr uint16_t kReplyStatusSuccess = 0x3000;

constexpr uint32_t kVersionBytes = 20;
constexpr uint32_t kInfoBlockBytes = 8192;
constexpr uint32_t kLogoOffset = 0;
constexpr uint32_t kLogoBytes = 24;
constexpr uint32_t kSerialOffset = 24;
constexpr uint32_t kSerialBytes = 8;

constexpr int32_t kRawImageWidth = 256;
constexpr int32_t kRawImageHeight = 228;
constexpr uint32_t kRawImageBytes = 58368;
constexpr int32_t kFrameWidth = 256;
constexpr int32_t kFrameHeight = 304;
constexpr uint32_t kFrameBytes = 77824;

// SetOutput selectors as the capture uses them.
constexpr uint16_t kOutputWaitingForFinger = 1;
constexpr uint16_t kOutputGoodImage = 2;

// Sends command with parameterCount 16-bit parameters and fetches its reply
// of replyLength bytes; on success copies payloadBytes of the reply's payload
// to payload. 0; -1 packet not sent; -2 no reply; -3 reply to another
// command; -4 the sensor reported failure. payload is written only on 0.
int32_t sendCommand(DeviceContext& context, int32_t index, uint16_t command, const uint16_t* parameters,
                    uint16_t parameterCount, uint32_t replyLength, uint8_t* payload, uint32_t payloadBytes);

// The 20 version bytes.
int32_t GetVersion(DeviceContext& context, int32_t index, uint8_t* version);

// Switches one of the sensor's outputs.
int32_t SetOutput(DeviceContext& context, int32_t index, uint16_t selector, uint16_t state);

// The 8192-byte information block: logo at 0..23, serial number at 24..31.
int32_t ReadInfoBlock(DeviceContext& context, int32_t index, uint8_t* infoBlock);

// Reads one raw 256 x 228 frame and resamples it into frame (256 x 304).
// 0, or -1 when no frame arrives within 20 ms (frame is then not written).
int32_t readImage(DeviceContext& context, int32_t index, uint8_t* frame);

}  // namespace kv
