// The transport to a sensor: the disk interfaces that answer with the
// sensor's identity, and the vendor commands and images exchanged with one of
// them through the platform's SCSI pass-through.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace kv {

constexpr int32_t kMaxDevices = 16;        // device indexes 0 to 15
constexpr uint32_t kDevicePathBytes = 260;  // one slot of the path table, terminator included

// What a sensor answers from INQUIRY data byte 8: vendor (8 characters),
// product (16) and revision (4). The last character of the revision is not
// compared, so any revision "010x" is a sensor.
constexpr char ExpectedInquiry[] = "      . Finger FlashDisk0100";
static_assert(sizeof(ExpectedInquiry) == 29);

// Operation codes of the vendor command blocks.
constexpr uint8_t kOpPacketOut = 0x71;
constexpr uint8_t kOpReplyIn = 0x72;
constexpr uint8_t kOpImageIn = 0x70;

// The platform's data error (cyclic redundancy check): a packet write that
// fails with it is tried again.
constexpr uint32_t kDataError = 23;

class PassThroughTransport {
public:
    virtual ~PassThroughTransport() = default;

    // Lists the sensors among the disk interfaces and writes their paths into
    // paths from slot 0, in the order the platform lists them. Writes the
    // number found to count and returns it. Any disk whose path cannot be
    // read or that fails to open ends the enumeration with a count of 0
    // (where the platform passes over a disk denied to this user, that disk
    // is skipped instead). At
    // most 16 sensors are recorded (later ones are ignored), and a path that
    // does not fit a slot with its terminator is skipped unopened.
    virtual int32_t Enumerate(const char* identity, int32_t* count, char (*paths)[kDevicePathBytes]);

    // Opens the path for reading and writing: 0 with the handle stored, or -1.
    virtual int32_t Open(const char* path, platform::DeviceHandle* handle);

    // Sends a command packet of length bytes (block 0x71; operation and
    // timeValue are not used). 0; -1 for a length of 0 (or above 65535); -2 on
    // an error other than the data error; -3 after 100 attempts that failed
    // with the data error.
    virtual int32_t Write(platform::DeviceHandle handle, uint8_t operation, const uint8_t* packet, uint32_t length,
                          uint32_t timeValue);

    // Fetches a reply packet (any operation but 0x70, block 0x72) or a raw
    // image (0x70, block 0x70) of *length bytes, trying until windowMs
    // milliseconds have passed. 0 with *length the bytes received, or -2 with
    // *length 0.
    virtual int32_t Read(platform::DeviceHandle handle, uint8_t operation, uint8_t* buffer, uint32_t* length,
                         uint32_t windowMs);

    // Closes the handle; 0.
    virtual int32_t Close(platform::DeviceHandle handle);
};

// The INQUIRY of an open disk: 0 when it answers with the first 27
// characters of identity from data byte 8, -1 when not (or when the exchange
// fails).
int32_t checkIdentity(platform::DeviceHandle handle, const char* identity);

}  // namespace kv
