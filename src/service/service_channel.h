// One request/reply exchange with the capture service over its pipe, and the
// bounded retry while the pipe is absent or busy.
#pragma once

#include "service/service_message.h"

#include <cstdint>

namespace kv {

// Results of TransactServicePipe; CallCaptureService never returns the first.
inline constexpr int32_t kServicePipeBusy = 136;  // the pipe could not be waited for or opened
inline constexpr int32_t kServiceUnreachable = -12;
inline constexpr int32_t kServiceNoReply = -13;

// Waits for the pipe (5000 ms), opens it, writes the whole message, reads one
// reply of at most the message's size over it and closes the pipe. A short
// reply leaves the rest of the message as it was. Returns 0, or
// kServicePipeBusy (wait or open failed), kServiceUnreachable (write failed)
// or kServiceNoReply (read failed).
int32_t TransactServicePipe(ServiceMessage& message, const char* pipeName);

// The exchange with the service's pipe, tried up to four times with 100 ms
// between tries while the pipe is absent or busy. Returns 0,
// kServiceUnreachable or kServiceNoReply.
int32_t CallCaptureService(ServiceMessage& message);

}  // namespace kv
