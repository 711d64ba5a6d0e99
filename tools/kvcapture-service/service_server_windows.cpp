// The service's named pipe on Windows: message mode, remote clients refused,
// one instance per worker, every wait overlapped so that a stop ends it.
#ifdef _WIN32

#include "service_server.h"

#include <windows.h>
#include <sddl.h>

#include <utility>
#include <vector>

namespace kvservice {

namespace {

// How long a client may take to send its request once connected, and to go
// after its reply (in all, however many bytes it sends meanwhile).
constexpr DWORD kRequestWaitMs = 10000;
constexpr DWORD kHangupWaitMs = 5000;

// Local system and administrators have full control; any signed-in user may
// read and write, so that applications of every user reach a service that
// runs as local system. Remote clients are refused by the pipe mode.
constexpr char kPipeSecurity[] = "D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019f;;;AU)";

// Waits for an overlapped operation; false when the stop event (if given) or
// the time-out came first, in which case the operation is cancelled.
bool finishOverlapped(HANDLE pipe, OVERLAPPED& overlapped, HANDLE stop, DWORD timeoutMs, DWORD& transferred,
                      DWORD& error) {
    HANDLE waits[2] = {overlapped.hEvent, stop};
    const DWORD which = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeoutMs);
    if (which != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
        GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
        error = ERROR_OPERATION_ABORTED;
        return false;
    }
    error = GetOverlappedResult(pipe, &overlapped, &transferred, FALSE) ? ERROR_SUCCESS : GetLastError();
    return true;
}

// Starts ReadFile and waits for it. The result: ERROR_SUCCESS,
// ERROR_MORE_DATA (a message longer than the buffer), or a failure.
DWORD readMessage(HANDLE pipe, void* buffer, DWORD size, HANDLE event, HANDLE stop, DWORD timeoutMs,
                  DWORD& transferred) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    transferred = 0;
    if (!ReadFile(pipe, buffer, size, nullptr, &overlapped)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) return error;
    }
    DWORD error;
    finishOverlapped(pipe, overlapped, stop, timeoutMs, transferred, error);
    return error;
}

class PipeWatch : public ClientWatch {
public:
    explicit PipeWatch(HANDLE pipe)
        : pipe_(pipe), readDone_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~PipeWatch() override {
        CloseHandle(readDone_);
        CloseHandle(stop_);
    }

    bool waitForHangup() override {
        for (;;) {
            uint8_t byte;
            DWORD transferred;
            const DWORD error = readMessage(pipe_, &byte, 1, readDone_, stop_, INFINITE, transferred);
            if (error == ERROR_OPERATION_ABORTED) return false;
            if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA)
                return true;
            if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return false;
            // The client sent more than its request; that is no hang-up.
        }
    }

    void stopWaiting() override { SetEvent(stop_); }

private:
    HANDLE pipe_;
    HANDLE readDone_;
    HANDLE stop_;
};

}  // namespace

struct ServiceServer::Platform {
    std::string path;
    PSECURITY_DESCRIPTOR security = nullptr;
    SECURITY_ATTRIBUTES attributes{};
    HANDLE stop = nullptr;                    // set when the service stops
    HANDLE firstInstance = INVALID_HANDLE_VALUE;  // made by listen, served by worker 0
    int instances = 1;

    HANDLE newInstance(DWORD extraFlags) {
        return CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | extraFlags,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                static_cast<DWORD>(instances), kv::kServiceMessageBytes, kv::kServiceMessageBytes, 0,
                                &attributes);
    }
};

ServiceServer::ServiceServer(DeviceAccess& devices, RequestLog& log, ServerOptions options)
    : devices_(devices), log_(log), options_(std::move(options)), platform_(std::make_unique<Platform>()) {}

ServiceServer::~ServiceServer() {
    if (platform_->firstInstance != INVALID_HANDLE_VALUE) CloseHandle(platform_->firstInstance);
    if (platform_->stop) CloseHandle(platform_->stop);
    if (platform_->security) LocalFree(platform_->security);
}

bool ServiceServer::listen(std::string& error) {
    Platform& platform = *platform_;
    platform.path = "\\\\.\\PIPE\\" + options_.pipeName;
    platform.instances = options_.instances + kMaxCaptures;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kPipeSecurity, SDDL_REVISION_1, &platform.security,
                                                              nullptr)) {
        error = "cannot build the pipe's security descriptor (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    platform.attributes.nLength = sizeof platform.attributes;
    platform.attributes.lpSecurityDescriptor = platform.security;
    platform.attributes.bInheritHandle = FALSE;
    platform.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The first instance flag refuses a pipe that exists already; not every
    // Windows implementation honours it, so the pipe is looked for first.
    if (WaitNamedPipeA(platform.path.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = "another capture service already serves " + platform.path;
        return false;
    }
    platform.firstInstance = platform.newInstance(FILE_FLAG_FIRST_PIPE_INSTANCE);
    if (platform.firstInstance == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = code == ERROR_ACCESS_DENIED ? "another capture service already serves " + platform.path
                                            : "cannot create " + platform.path + " (error " + std::to_string(code) + ")";
        return false;
    }
    endpoint_ = platform.path;
    return true;
}

void ServiceServer::wakeWorkers() { SetEvent(platform_->stop); }

void ServiceServer::removeEndpoint() {}

void ServiceServer::worker(int instance) {
    Platform& platform = *platform_;
    HANDLE pipe = instance == 0 ? std::exchange(platform.firstInstance, INVALID_HANDLE_VALUE) : platform.newInstance(0);
    if (pipe == INVALID_HANDLE_VALUE) {
        log_.note("cannot create pipe instance " + std::to_string(instance) + " (error " +
                  std::to_string(GetLastError()) + ")");
        return;
    }
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<uint8_t> request(kv::kServiceMessageBytes);
    auto reply = std::make_unique<kv::ServiceMessage>();
    bool retire = false;
    while (!stopping_ && !retire) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        bool connected = ConnectNamedPipe(pipe, &overlapped) != FALSE;
        if (!connected) {
            DWORD error = GetLastError(), transferred = 0;
            if (error == ERROR_PIPE_CONNECTED)
                connected = true;
            else if (error == ERROR_IO_PENDING)
                connected = finishOverlapped(pipe, overlapped, platform.stop, INFINITE, transferred, error) &&
                            error == ERROR_SUCCESS;
        }
        if (connected) {
            DWORD length = 0;
            const DWORD error = readMessage(pipe, request.data(), static_cast<DWORD>(request.size()), event,
                                            platform.stop, kRequestWaitMs, length);
            if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
                // A longer message is not the library's: answered as such.
                const size_t received = error == ERROR_MORE_DATA ? request.size() + 1 : length;
                PipeWatch watch(pipe);
                retire = respond(request.data(), received, *reply, watch);
                OVERLAPPED writing{};
                writing.hEvent = event;
                DWORD written = 0, writeError = ERROR_SUCCESS;
                if (WriteFile(pipe, reply.get(), kv::kServiceMessageBytes, nullptr, &writing) ||
                    GetLastError() == ERROR_IO_PENDING)
                    finishOverlapped(pipe, writing, nullptr, kHangupWaitMs, written, writeError);
                // The client closes once it has read the reply; disconnecting
                // before would throw the reply away. A client that goes on
                // sending instead gets the same time in all, not per byte.
                const ULONGLONG hangupBy = GetTickCount64() + kHangupWaitMs;
                for (;;) {
                    const ULONGLONG now = GetTickCount64();
                    if (now >= hangupBy) break;
                    uint8_t rest;
                    DWORD ignored;
                    const DWORD error = readMessage(pipe, &rest, 1, event, platform.stop,
                                                    static_cast<DWORD>(hangupBy - now), ignored);
                    if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) break;
                }
            }
        }
        DisconnectNamedPipe(pipe);
    }
    CloseHandle(event);
    CloseHandle(pipe);
}

}  // namespace kvservice

#endif  // _WIN32
