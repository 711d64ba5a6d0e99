#include "support/child_process.h"

#include "command_line.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace kvtest {

#ifdef _WIN32

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    std::string commandLine = kvservice::quoteCommandLineArgument(program);
    for (const std::string& argument : arguments) commandLine += " " + kvservice::quoteCommandLineArgument(argument);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        started_ = true;
    }
}

ChildProcess::~ChildProcess() {
    if (!process_) return;
    if (!ended_) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
}

bool ChildProcess::running() { return started_ && !ended_ && wait(0) == -1; }

int ChildProcess::wait(int timeoutMs) {
    if (!started_) return -1;
    if (ended_) return status_;
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    ended_ = true;
    status_ = static_cast<int>(code);
    return status_;
}

#else

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
        pid_ = pid;
        started_ = true;
    }
}

ChildProcess::~ChildProcess() {
    if (started_ && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ChildProcess::running() { return started_ && !ended_ && wait(0) == -1; }

void ChildProcess::interrupt() {
    if (started_ && !ended_) kill(pid_, SIGINT);
}

int ChildProcess::wait(int timeoutMs) {
    if (!started_) return -1;
    if (ended_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

#endif

}  // namespace kvtest
