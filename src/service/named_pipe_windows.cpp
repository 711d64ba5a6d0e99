// CNamedPipe on Windows: the named pipe calls of kernel32.
#ifdef _WIN32

#include "service/named_pipe.h"

#include <windows.h>

namespace kv {

namespace {

HANDLE asHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

// Asks the system to allocate the message text, copies it into the caller's buffer, then frees it
// with LocalFree; an unknown code gives empty text and false.
bool CNamedPipeException::GetErrorMessage(char* text, uint32_t capacity, uint32_t* helpContext) const {
    if (helpContext) *helpContext = 0;
    char* systemText = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                       nullptr, errorCode_, MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT),
                       reinterpret_cast<char*>(&systemText), 0, nullptr);
    if (length == 0 || systemText == nullptr) {
        CopyErrorText("", text, capacity);
        return false;
    }
    CopyErrorText(systemText, text, capacity);
    LocalFree(systemText);
    return true;
}

void ThrowNamedPipeException(uint32_t errorCode) {
    // A zero code means the system call that just failed set the thread's last error, so it must
    // be read before any other call can change it.
    if (errorCode == 0) errorCode = GetLastError();
    throw new CNamedPipeException(errorCode);
}

void CNamedPipe::Wait(const char* serverName, const char* pipeName, uint32_t timeoutMs) {
    // WaitNamedPipeA returns false on a timeout or a missing pipe, and the exception then carries
    // that error.
    if (!WaitNamedPipeA(FormatPipePath(serverName, pipeName).c_str(), timeoutMs)) ThrowNamedPipeException(0);
}

void CNamedPipe::Open(const char* serverName, const char* pipeName, uint32_t desiredAccess, uint32_t shareMode,
                      void* securityAttributes, uint32_t flagsAndAttributes) {
    // Any handle already open is released first, so reopening never leaks it.
    Close();
    HANDLE handle = CreateFileA(FormatPipePath(serverName, pipeName).c_str(), desiredAccess, shareMode,
                                static_cast<SECURITY_ATTRIBUTES*>(securityAttributes), OPEN_EXISTING,
                                flagsAndAttributes, nullptr);
    // A busy or missing pipe fails here; handle_ stays invalid, so the destructor has nothing to
    // close.
    if (handle == INVALID_HANDLE_VALUE) ThrowNamedPipeException(0);
    handle_ = reinterpret_cast<intptr_t>(handle);
}

uint32_t CNamedPipe::Write(const void* buffer, uint32_t count, void* overlapped) {
    DWORD written = 0;
    if (!WriteFile(asHandle(handle_), buffer, count, &written, static_cast<OVERLAPPED*>(overlapped)))
        ThrowNamedPipeException(0);
    return written;
}

uint32_t CNamedPipe::Read(void* buffer, uint32_t count, void* overlapped) {
    DWORD read = 0;
    if (!ReadFile(asHandle(handle_), buffer, count, &read, static_cast<OVERLAPPED*>(overlapped)))
        ThrowNamedPipeException(0);
    return read;
}

void CNamedPipe::Close() noexcept {
    // Resetting to the invalid value makes a second Close, and the destructor's, do nothing.
    if (handle_ == kInvalidHandle) return;
    CloseHandle(asHandle(handle_));
    handle_ = kInvalidHandle;
}

}  // namespace kv

#endif  // _WIN32
