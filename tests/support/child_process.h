// A second program started from a test (another process sharing the
// library's capture flags), waited for with a time limit.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

class ChildProcess {
public:
    // Starts program with the arguments; started() tells whether it runs.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ChildProcess();  // ends the program if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return started_; }
    bool running();
#ifndef _WIN32
    // Sends Ctrl+C (SIGINT).
    void interrupt();
#endif
    // The exit status, or -1 when the program has not ended within timeoutMs.
    int wait(int timeoutMs);

private:
    bool started_ = false;
    bool ended_ = false;
    int status_ = -1;
#ifdef _WIN32
    void* process_ = nullptr;
#else
    int pid_ = -1;
#endif
};

}  // namespace kvtest
