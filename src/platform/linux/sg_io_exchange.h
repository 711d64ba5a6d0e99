// One SCSI pass-through exchange of the device code (the Windows
// SCSI_PASS_THROUGH or SCSI_PASS_THROUGH_DIRECT buffer) carried out as an
// SG_IO request on a SCSI generic node, with its outcome told in the error
// codes of Windows that the device code knows.
//
// The request: interface 'S'; the command block and its length from the
// header; the direction from DataIn (1: from the device, 0: to it; no data
// when DataTransferLength is 0); the data at DataBufferOffset within the
// exchange buffer (SCSI_PASS_THROUGH) or at DataBuffer (_DIRECT);
// DataTransferLength bytes; the time-out TimeOutValue seconds in
// milliseconds; a sense buffer of the backend's own (the header asks for no
// sense). PathId, TargetId and Lun are not used: the node is the device.
//
// The outcome, from the fields the kernel fills:
//   the ioctl fails                       failure, the code of its errno
//                                           (EPERM: the kernel refuses a
//                                           vendor block to a process
//                                           without CAP_SYS_RAWIO)
//   info & SG_INFO_OK_MASK is SG_INFO_OK  done
//   host_status DID_PARITY, DID_ERROR,    the data error (23, CRC), which a
//     DID_SOFT_ERROR                        packet write tries again
//   host_status DID_TIME_OUT              failure, 121 (time-out)
//   host_status DID_NO_CONNECT,           failure, 1167 (device not
//     DID_BAD_TARGET                        connected)
//   any other host_status                 failure, 1117 (I/O device error)
//   driver_status DRIVER_TIMEOUT          failure, 121
//   status CHECK CONDITION with sense key
//     RECOVERED ERROR                     done
//     MEDIUM ERROR                        the data error (23)
//     anything else                       failure, 1117
//   any other status                      failure, 1117
// Whenever the ioctl itself succeeds, the header's ScsiStatus becomes the
// status byte and DataTransferLength the bytes moved, dxfer_len - resid.
#pragma once

#include "platform/linux/scsi_generic_system.h"

#include <cstdint>

namespace kv::platform::scsi_generic {

// Windows system error codes, the platform layer's last errors.
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorCrc = 23;  // the data error
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorSemTimeout = 121;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorIoDevice = 1117;
constexpr uint32_t kErrorDeviceNotConnected = 1167;

// The code of a failed open, ioctl or close.
uint32_t errorOfErrno(int error);

// The exchange of controlCode (IOCTL_SCSI_PASS_THROUGH or _DIRECT) on the
// node fd; buffer holds inputLength bytes of request and has room for
// outputLength. true when done; false with *error set otherwise. An exchange
// whose header or data does not lie within the lengths given is refused
// with 87 and no request is made; another control code with 1.
bool exchange(SystemCalls& calls, int fd, uint32_t controlCode, void* buffer, uint32_t inputLength,
              uint32_t outputLength, uint32_t* error);

}  // namespace kv::platform::scsi_generic
