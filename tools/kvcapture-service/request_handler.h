// One request of a client in, one reply out: the capture service's whole
// protocol, apart from the pipe.
#pragma once

#include "device_access.h"
#include "service/service_message.h"

#include <cstddef>
#include <cstdint>

namespace kvservice {

// What the log says of a request.
struct HandledRequest {
    uint32_t command = 0;
    int32_t deviceIndex = 0;
    int32_t status = 0;
};

// Fills reply (all of it) for the request of length bytes. A request that is
// not a whole message, or whose command or image room the service does not
// know, is answered with KV_ERR_SERVICE_BAD_REQUEST without reading past its
// length.
HandledRequest answerRequest(const uint8_t* request, size_t length, kv::ServiceMessage& reply,
                             DeviceAccess& devices);

// "GetImage", "Cancel", ... or "0x1116" for a command the service does not know.
const char* commandName(uint32_t command, char (&unknown)[16]);

}  // namespace kvservice
