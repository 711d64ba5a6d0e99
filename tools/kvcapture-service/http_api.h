// The web capture API: JSON over HTTP/1.1 on the loopback, for pages in a
// browser on this computer (web/openapi.yaml describes it). It serves the
// same sensors as the pipe, beside it:
//   GET  /v1/sensors                    count, and each sensor's version, serial and logo
//   POST /v1/sensors/{index}/capture    an image (PNG), its feature template and minutiae
//   POST /v1/sensors/{index}/cancel
//   GET  /v1/sensors/{index}/events     server-sent events of the captures, with preview frames
//   POST /v1/enrol                      three feature templates to an enrolment template
//   POST /v1/verify, /v1/identify       only with --http-allow-matching
// Pages of other origins are refused unless the operator allowed them; the
// Host header must name the loopback (against DNS rebinding).
#pragma once

#include "device_access.h"
#include "http_rules.h"
#include "request_log.h"

#include <memory>
#include <string>

namespace kvservice {

class HttpApi {
public:
    HttpApi(DeviceAccess& devices, RequestLog& log, HttpOptions options);
    ~HttpApi();
    HttpApi(const HttpApi&) = delete;
    HttpApi& operator=(const HttpApi&) = delete;

    // Checks the options, binds the address and starts serving on threads of
    // its own. false, with the reason, when it cannot.
    bool start(std::string& error);

    // Cancels the captures under way, ends the event streams, stops serving
    // and waits for the requests under way.
    void stop();

    // "http://127.0.0.1:PORT" once started.
    std::string endpoint() const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
};

}  // namespace kvservice
