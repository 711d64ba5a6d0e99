// The capture service's log on standard error: one line a request (local
// time, command, device index, result, duration) and a few lines of its own.
#pragma once

#include "request_handler.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace kvservice {

class RequestLog {
public:
    explicit RequestLog(std::FILE* out = stderr) : out_(out) {}

    void request(const HandledRequest& handled, std::chrono::system_clock::time_point received,
                 std::chrono::steady_clock::duration duration);
    void note(const std::string& text);

private:
    void line(std::chrono::system_clock::time_point when, const std::string& text);

    std::FILE* out_;
    std::mutex mutex_;
};

}  // namespace kvservice
