// The exchange buffers of the SCSI pass-through, in the layouts of the
// platform's SCSI_PASS_THROUGH and SCSI_PASS_THROUGH_DIRECT (ntddscsi.h). The
// Windows backend proves at compile time that these mirrors match the
// platform's own structures field by field, so the device code and the
// simulated sensor can build and read them on every system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::platform {

constexpr uint32_t kIoctlScsiPassThrough = 0x4D004;        // IOCTL_SCSI_PASS_THROUGH
constexpr uint32_t kIoctlScsiPassThroughDirect = 0x4D014;  // IOCTL_SCSI_PASS_THROUGH_DIRECT

constexpr uint8_t kScsiDataOut = 0;  // SCSI_IOCTL_DATA_OUT
constexpr uint8_t kScsiDataIn = 1;   // SCSI_IOCTL_DATA_IN

// SCSI_PASS_THROUGH: the data lies in the same buffer, DataBufferOffset bytes
// from its start.
struct ScsiPassThrough {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;
    uintptr_t DataBufferOffset;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};

// SCSI_PASS_THROUGH_DIRECT: the data stays in the caller's buffer.
struct ScsiPassThroughDirect {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;
    void* DataBuffer;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};

// The INQUIRY exchange: header, filler, sense area, and the data area the
// reply lands in.
struct InquiryExchange {
    ScsiPassThrough header;
    uint32_t filler;
    uint8_t sense[32];
    uint8_t data[512];
};

// The exchange of every vendor command: header, filler, sense area; the data
// is the caller's buffer.
struct DirectExchange {
    ScsiPassThroughDirect header;
    uint32_t filler;
    uint8_t sense[32];
};

// The 32-bit product uses exactly the sizes and offsets the sensor's driver
// has always used: a 44-byte header, sense at 48, INQUIRY data at 80.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ScsiPassThrough) == 44 && sizeof(ScsiPassThroughDirect) == 44);
static_assert(offsetof(ScsiPassThrough, DataBufferOffset) == 20 && offsetof(ScsiPassThrough, Cdb) == 28);
static_assert(offsetof(InquiryExchange, sense) == 48 && offsetof(InquiryExchange, data) == 80);
static_assert(sizeof(InquiryExchange) == 592);
static_assert(offsetof(DirectExchange, sense) == 48 && sizeof(DirectExchange) == 80);
#endif

}  // namespace kv::platform
