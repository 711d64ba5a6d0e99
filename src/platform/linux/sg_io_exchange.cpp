/*
 * Carries a Windows-style SCSI pass-through over SG_IO. exchange checks the caller's header and
 * data bounds, run fills an sg_io_hdr_t from a local copy of the header and issues it, then writes
 * the SCSI status and the bytes actually moved back into the caller's buffer. outcome maps the
 * kernel's verdict onto the Windows error codes that the device code knows. The data lies either
 * inside the buffer at an offset or behind a pointer.
 */
#include "platform/linux/sg_io_exchange.h"

#include "platform/scsi_pass_through.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

namespace kv::platform::scsi_generic {

namespace {

// host_status values (the transport's verdict).
constexpr unsigned kDidNoConnect = 0x01;
constexpr unsigned kDidTimeOut = 0x03;
constexpr unsigned kDidBadTarget = 0x04;
constexpr unsigned kDidParity = 0x06;
constexpr unsigned kDidError = 0x07;
constexpr unsigned kDidSoftError = 0x0B;

// driver_status, low four bits.
constexpr unsigned kDriverTimeout = 0x06;

// SCSI status bytes and sense keys.
constexpr unsigned kStatusCheckCondition = 0x02;
constexpr unsigned kSenseRecoveredError = 0x01;
constexpr unsigned kSenseMediumError = 0x03;

constexpr size_t kSenseBytes = 32;
constexpr uint32_t kNoSenseKey = 0xFF;

// The sense key of fixed (0x70, 0x71) or descriptor (0x72, 0x73) sense data.
uint32_t senseKey(const uint8_t* sense, size_t length) {
    if (length < 1) return kNoSenseKey;
    // The high bit of the response code is masked, so 0xF0 counts as fixed sense 0x70.
    const uint8_t response = sense[0] & 0x7F;
    // Fixed sense carries the key in byte 2 and descriptor sense carries it in byte 1; 70 00 03
    // gives key 3, a medium error.
    if ((response == 0x70 || response == 0x71) && length >= 3) return sense[2] & 0x0F;
    if ((response == 0x72 || response == 0x73) && length >= 2) return sense[1] & 0x0F;
    return kNoSenseKey;
}

// 0 when the request was done, else the code of its failure.
uint32_t outcome(const sg_io_hdr_t& request, const uint8_t* sense) {
    // A request for which the driver reports no error succeeds, whatever the other fields hold.
    if ((request.info & SG_INFO_OK_MASK) == SG_INFO_OK) return 0;
    switch (request.host_status) {
    case 0: break;
    case kDidParity:
    case kDidError:
    // Parity and transport errors are reported as the CRC error, as a medium error is below.
    case kDidSoftError: return kErrorCrc;
    case kDidTimeOut: return kErrorSemTimeout;
    case kDidNoConnect:
    case kDidBadTarget: return kErrorDeviceNotConnected;
    default: return kErrorIoDevice;
    }
    if ((request.driver_status & 0x0F) == kDriverTimeout) return kErrorSemTimeout;
    if (request.status == kStatusCheckCondition) {
        const uint32_t key = senseKey(sense, std::min<size_t>(request.sb_len_wr, kSenseBytes));
        // A recovered error means the data arrived, so the request counts as done.
        if (key == kSenseRecoveredError) return 0;
        if (key == kSenseMediumError) return kErrorCrc;
    }
    return kErrorIoDevice;
}

// Where the data of the exchange lies, or false when the header does not
// describe data within the buffers it was given.
template <typename Header>
bool readHeader(const void* buffer, uint32_t inputLength, uint32_t outputLength, Header& header) {
    // The header is copied out rather than read in place, so the caller's buffer needs no
    // alignment; both lengths must cover it because run writes it back.
    if (inputLength < sizeof header || outputLength < sizeof header) return false;
    std::memcpy(&header, buffer, sizeof header);
    // When there is data to move, the direction must be in or out; when there is none, the
    // direction is ignored.
    return header.CdbLength >= 1 && header.CdbLength <= sizeof header.Cdb &&
           (header.DataTransferLength == 0 || header.DataIn == kScsiDataIn || header.DataIn == kScsiDataOut);
}

template <typename Header>
void fillRequest(sg_io_hdr_t& request, Header& header, void* data, uint8_t* sense) {
    std::memset(&request, 0, sizeof request);
    request.interface_id = 'S';
    request.dxfer_direction = header.DataTransferLength == 0     ? SG_DXFER_NONE
                              : header.DataIn == kScsiDataIn ? SG_DXFER_FROM_DEV
                                                                 : SG_DXFER_TO_DEV;
    request.cmd_len = header.CdbLength;
    request.cmdp = header.Cdb;
    request.mx_sb_len = kSenseBytes;
    request.sbp = sense;
    request.dxfer_len = header.DataTransferLength;
    request.dxferp = header.DataTransferLength == 0 ? nullptr : data;
    // TimeOutValue is in seconds and SG_IO takes milliseconds, so 5 becomes 5000; the bound keeps
    // the product within 32 bits, so 0xFFFFFFFF gives 4294967000.
    request.timeout = std::min<uint32_t>(header.TimeOutValue, UINT_MAX / 1000) * 1000;
}

template <typename Header>
bool run(SystemCalls& calls, int fd, void* buffer, Header& header, void* data, uint32_t* error) {
    uint8_t sense[kSenseBytes] = {};
    sg_io_hdr_t request;
    fillRequest(request, header, data, sense);
    if (calls.sgIo(fd, &request) != 0) {
        *error = errorOfErrno(errno);
        return false;
    }
    const uint32_t asked = request.dxfer_len;
    // resid is clamped into 0..asked: asking for 58368 bytes with a resid of 100 reports 58268,
    // and a negative resid reports all of them.
    const uint32_t missing = static_cast<uint32_t>(std::clamp<int64_t>(request.resid, 0, asked));
    header.ScsiStatus = request.status;
    header.DataTransferLength = asked - missing;
    // The header goes back to the caller even when outcome reports a failure, but not when the
    // ioctl itself fails.
    std::memcpy(buffer, &header, sizeof header);
    *error = outcome(request, sense);
    return *error == 0;
}

}  // namespace

// errno values not listed become the general failure; EACCES and EPERM become access denied, which
// the enumeration passes over.
uint32_t errorOfErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case ENOENT: return kErrorFileNotFound;
    case ENODEV:
    case ENXIO: return kErrorDeviceNotConnected;
    case EBUSY: return kErrorBusy;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EBADF: return kErrorInvalidHandle;
    case EINVAL:
    case EFAULT: return kErrorInvalidParameter;
    case ETIMEDOUT: return kErrorSemTimeout;
    case EIO: return kErrorIoDevice;
    default: return kErrorGenFailure;
    }
}

bool exchange(SystemCalls& calls, int fd, uint32_t controlCode, void* buffer, uint32_t inputLength,
              uint32_t outputLength, uint32_t* error) {
    if (controlCode == kIoctlScsiPassThrough) {
        ScsiPassThrough header;
        if (!readHeader(buffer, inputLength, outputLength, header)) {
            *error = kErrorInvalidParameter;
            return false;
        }
        // The data lies in the buffer itself: within the request going out,
        // within the room for the answer coming in.
        const uint64_t room = header.DataIn == kScsiDataIn ? outputLength : inputLength;
        // The offset must lie past the header, which run overwrites, and the sum is taken in 64
        // bits so that an offset near 2^32 cannot wrap past the check.
        if (header.DataTransferLength != 0 &&
            (header.DataBufferOffset < sizeof header ||
             uint64_t{header.DataBufferOffset} + header.DataTransferLength > room)) {
            *error = kErrorInvalidParameter;
            return false;
        }
        return run(calls, fd, buffer, header, static_cast<uint8_t*>(buffer) + header.DataBufferOffset, error);
    }
    if (controlCode == kIoctlScsiPassThroughDirect) {
        ScsiPassThroughDirect header;
        // A direct request carries a pointer, so only its presence is checked; the data need not
        // lie inside the buffer.
        if (!readHeader(buffer, inputLength, outputLength, header) ||
            (header.DataTransferLength != 0 && header.DataBuffer == nullptr)) {
            *error = kErrorInvalidParameter;
            return false;
        }
        return run(calls, fd, buffer, header, header.DataBuffer, error);
    }
    *error = kErrorInvalidFunction;
    return false;
}

}  // namespace kv::platform::scsi_generic
