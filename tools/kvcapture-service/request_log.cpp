/*
 * Writes one timestamped line for each request or note, under a mutex so lines from different
 * threads never interleave, and flushes after each one.
 */
#include "request_log.h"

#include <ctime>

namespace kvservice {

void RequestLog::request(const HandledRequest& handled, std::chrono::system_clock::time_point received,
                         std::chrono::steady_clock::duration duration) {
    char unknown[16];
    char text[160];
    // The duration has one decimal in milliseconds; a line longer than 159 characters is cut.
    const double milliseconds = std::chrono::duration<double, std::milli>(duration).count();
    std::snprintf(text, sizeof text, "%s index %d result %d %.1f ms", commandName(handled.command, unknown),
                  static_cast<int>(handled.deviceIndex), static_cast<int>(handled.status), milliseconds);
    line(received, text);
}

void RequestLog::note(const std::string& text) { line(std::chrono::system_clock::now(), text); }

void RequestLog::line(std::chrono::system_clock::time_point when, const std::string& text) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // The milliseconds within the second, appended to the stamp, which has whole seconds only.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::lock_guard lock(mutex_);
    // localtime's buffer is shared; the lock guards it too.
    const std::tm* local = std::localtime(&seconds);
    // When localtime fails, the line still goes out, stamped "?".
    char stamp[32] = "?";
    if (local) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", local);
    std::fprintf(out_, "%s.%03d %s\n", stamp, static_cast<int>(millis), text.c_str());
    std::fflush(out_);
}

}  // namespace kvservice
