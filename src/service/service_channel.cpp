#include "service/service_channel.h"

#include "service/named_pipe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#include <thread>
#endif

namespace kv {

namespace {

// Generic read and write, and the pipe's read-data and write-data rights.
constexpr uint32_t kPipeAccess = 0xC0000003;
// The service may learn who calls (to check the user) but cannot act as the
// caller: SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION.
constexpr uint32_t kPipeOpenFlags = 0x00100000 | 0x00010000;
#ifdef _WIN32
static_assert(kPipeOpenFlags == (SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION));
#endif

constexpr uint32_t kPipeWaitMs = 5000;
constexpr int kServiceAttempts = 4;
constexpr uint32_t kPauseBetweenAttemptsMs = 100;

void pauseBetweenAttempts() {
#ifdef _WIN32
    Sleep(kPauseBetweenAttemptsMs);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseBetweenAttemptsMs));
#endif
}

}  // namespace

int32_t TransactServicePipe(ServiceMessage& message, const char* pipeName) {
    const char* const serverName = ".";
    CNamedPipe pipe;
    int32_t failure = kServicePipeBusy;  // the result if the step now running throws
    try {
        CNamedPipe::Wait(serverName, pipeName, kPipeWaitMs);
        pipe.Open(serverName, pipeName, kPipeAccess, 0, nullptr, kPipeOpenFlags);
        failure = kServiceUnreachable;
        pipe.Write(&message, kServiceMessageBytes, nullptr);
        failure = kServiceNoReply;
        pipe.Read(&message, kServiceMessageBytes, nullptr);
        pipe.Close();
        return 0;
    } catch (CNamedPipeException* exception) {
        exception->Delete();
        pipe.Close();
        return failure;
    }
}

int32_t CallCaptureService(ServiceMessage& message) {
    for (int attempt = 0; attempt < kServiceAttempts; ++attempt) {
        if (attempt > 0) pauseBetweenAttempts();
        const int32_t result = TransactServicePipe(message, kServicePipeName);
        if (result != kServicePipeBusy) return result;
    }
    return kServiceUnreachable;
}

}  // namespace kv
