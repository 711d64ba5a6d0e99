/*
 * Starts a program as a separate process without a shell and follows it until it ends, using
 * CreateProcessA and a process handle on Windows and posix_spawn and a pid elsewhere. Both
 * branches share the same state: started_ is set only when the spawn succeeded, ended_ once the
 * exit has been collected, and exitCode_ keeps that result so later running() and wait() calls
 * return it without touching the process again. wait() ends a child that outlasts its timeout and
 * reports -1, and the destructor calls wait(0) so a child still running is ended.
 */
#include "support/child_process.h"

#include "command_line.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kvtest {

std::string testChildProgram() { return KV_TEST_CHILD_PATH; }

#ifdef _WIN32

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    std::string commandLine = kvservice::quoteCommandLineArgument(program);
    // Each argument is quoted on its own and joined to the others with single spaces.
    for (const std::string& argument : arguments) (commandLine += ' ') += kvservice::quoteCommandLineArgument(argument);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The program is given as the application name, so it is not searched for; CreateProcessA
    // takes a writable command line, hence data().
    if (CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        started_ = true;
    }
}

ChildProcess::~ChildProcess() {
    if (started_ && !ended_) wait(0);
    if (process_) CloseHandle(static_cast<HANDLE>(process_));
}

bool ChildProcess::running() {
    if (!started_ || ended_) return false;
    HANDLE process = static_cast<HANDLE>(process_);
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return true;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    ended_ = true;
    exitCode_ = static_cast<int>(code);
    return false;
}

int ChildProcess::wait(int timeoutMs) {
    if (!started_) return -1;
    if (ended_) return exitCode_;
    HANDLE process = static_cast<HANDLE>(process_);
    // A negative timeout cast to DWORD becomes INFINITE, so wait(-1) waits without limit.
    if (WaitForSingleObject(process, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        // After the kill the process is waited for, and -1 is reported rather than the exit code 1
        // passed to TerminateProcess.
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        ended_ = true;
        return exitCode_ = -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    ended_ = true;
    return exitCode_ = static_cast<int>(code);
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
    if (started_ && !ended_) wait(0);
}

bool ChildProcess::running() {
    if (!started_ || ended_) return false;
    int status = 0;
    // waitpid returns 0 while the child runs; any return other than the pid, including an error,
    // counts as still running.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    ended_ = true;
    // A child ended by a signal reports -1.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

void ChildProcess::interrupt() {
    if (started_ && !ended_) kill(pid_, SIGINT);
}

int ChildProcess::wait(int timeoutMs) {
    if (!started_) return -1;
    if (ended_) return exitCode_;
    int status = 0;
    // Polls every 5 ms, or blocks when timeoutMs is negative; with timeoutMs 12 it polls at 0, 5,
    // 10 and 15 ms and kills at 15, and with 0 it kills after the first poll.
    for (int waited = 0;; waited += 5) {
        const pid_t done = waitpid(pid_, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (done == pid_) break;
        // A failing waitpid is treated like a timeout.
        if (done < 0 || (timeoutMs >= 0 && waited >= timeoutMs)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            ended_ = true;
            return exitCode_ = -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ended_ = true;
    return exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

}  // namespace kvtest
