// Starts another program as a separate process and waits for it: the second
// process of the tests that check what two processes share.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

// The test helper program built beside the test program (tests/child).
std::string testChildProgram();

class ChildProcess {
public:
    // Starts program with the arguments (no shell in between). started()
    // tells whether that worked.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ChildProcess();  // ends a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return started_; }
    // Whether the process still runs (it is left running).
    bool running();
#ifndef _WIN32
    // Sends Ctrl+C (SIGINT).
    void interrupt();
#endif
    // Waits up to timeoutMs for the process to end; its exit code, or -1 when
    // it did not end in time (it is then ended) or did not start.
    int wait(int timeoutMs);

private:
    bool started_ = false;
    bool ended_ = false;
    int exitCode_ = -1;
#ifdef _WIN32
    void* process_ = nullptr;
#else
    int pid_ = -1;
#endif
};

}  // namespace kvtest
