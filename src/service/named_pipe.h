// The client end of the capture service's local pipe. On Windows it is a
// named pipe ("\\<server>\PIPE\<name>"); elsewhere a Unix domain socket of
// the same name in a directory of the user's own (service_endpoint.h), with
// the same operations and failures. Every failing operation throws a
// CNamedPipeException by pointer.
#pragma once

#include "service/exception.h"

#include <cstdint>
#include <string>

namespace kv {

class CNamedPipeException : public CException {
public:
    explicit CNamedPipeException(uint32_t errorCode) : errorCode_(errorCode) {}

    uint32_t errorCode() const { return errorCode_; }

    // The system's text for the stored error code: on Windows from its message
    // table (FormatMessageA, system default language), elsewhere strerror.
    bool GetErrorMessage(char* text, uint32_t capacity, uint32_t* helpContext = nullptr) const override;

private:
    uint32_t errorCode_;
};

// Throws a new CNamedPipeException holding errorCode, or the thread's last
// system error (GetLastError, errno) when errorCode is 0.
[[noreturn]] void ThrowNamedPipeException(uint32_t errorCode);

class CNamedPipe {
public:
    CNamedPipe() = default;
    ~CNamedPipe() { Close(); }
    CNamedPipe(const CNamedPipe&) = delete;
    CNamedPipe& operator=(const CNamedPipe&) = delete;

    // Waits up to timeoutMs until an instance of the pipe is free; fails at
    // once when the pipe does not exist.
    static void Wait(const char* serverName, const char* pipeName, uint32_t timeoutMs);

    // Opens the pipe (CreateFileA with OPEN_EXISTING and these values; the
    // socket end ignores them and accepts only a server of the same user).
    void Open(const char* serverName, const char* pipeName, uint32_t desiredAccess, uint32_t shareMode,
              void* securityAttributes, uint32_t flagsAndAttributes);

    // One WriteFile / ReadFile; the result is the number of bytes moved. The
    // overlapped record is handed to the system on Windows and must be null
    // elsewhere.
    uint32_t Write(const void* buffer, uint32_t count, void* overlapped = nullptr);
    uint32_t Read(void* buffer, uint32_t count, void* overlapped = nullptr);

    // Closes the pipe if it is open; never throws, harmless when repeated.
    void Close() noexcept;

    bool IsOpen() const { return handle_ != kInvalidHandle; }

    // "\\<server>\PIPE\<name>", the path that Windows opens.
    static std::string FormatPipePath(const char* serverName, const char* pipeName);

private:
    static constexpr intptr_t kInvalidHandle = -1;  // INVALID_HANDLE_VALUE, or no socket
    intptr_t handle_ = kInvalidHandle;
};

}  // namespace kv
