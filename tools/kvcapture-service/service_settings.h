// What the command line sets, and how a service run starts.
#pragma once

#include "service_server.h"
#include "finger_script.h"
#include "http_rules.h"

#include <functional>
#include <string>

namespace kvservice {

struct ServiceSettings {
    bool simulate = false;
    FingerScript finger;
    ServerOptions server;
    std::string logPath;  // empty: standard error
    HttpOptions http;     // the web capture API, off unless http.listen is set
};

// Runs the service until it is stopped; started is called once it listens.
// 0, or 1 when it could not start.
int runService(const ServiceSettings& settings, const std::function<void(ServiceServer&)>& started);

}  // namespace kvservice
