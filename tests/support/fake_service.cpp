#include "support/fake_service.h"

#include "service/service_message.h"

#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include "service/service_endpoint.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#endif

namespace kvtest {

#ifdef _WIN32

ServiceEndpointSandbox::ServiceEndpointSandbox() {}
ServiceEndpointSandbox::~ServiceEndpointSandbox() {}

namespace {

// Buffers hold one message, remote clients are refused, and instances are unlimited so the next
// one can exist beside the current one.
HANDLE newPipeInstance(const std::string& pipeName) {
    const std::string path = "\\\\.\\PIPE\\" + pipeName;
    HANDLE pipe = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, kv::kServiceMessageBytes, kv::kServiceMessageBytes, 0,
                                   nullptr);
    if (pipe == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create the fake service's pipe " + path);
    return pipe;
}

}  // namespace

FakeService::FakeService(const std::string& pipeName, Answer answer, int connections)
    : pipeName_(pipeName), answer_(std::move(answer)), connections_(connections) {
    // The first instance exists before the thread starts, so a client connecting right after
    // construction finds the pipe.
    listener_ = reinterpret_cast<intptr_t>(newPipeInstance(pipeName_));
    thread_ = std::thread([this] { serve(); });
}

void FakeService::serve() {
    std::vector<uint8_t> request(kv::kServiceMessageBytes);
    for (int served = 0; served < connections_; ++served) {
        HANDLE pipe = reinterpret_cast<HANDLE>(listener_);
        // ERROR_PIPE_CONNECTED means the client connected between creation and this call, which
        // still counts as connected.
        const BOOL connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        DWORD read = 0;
        // In message mode one read takes one whole request of up to kServiceMessageBytes.
        if (connected && ReadFile(pipe, request.data(), static_cast<DWORD>(request.size()), &read, nullptr)) {
            std::vector<uint8_t> received(request.begin(), request.begin() + read);
            // The answer runs outside the lock; a reply with no value writes nothing, and the
            // client only sees the pipe close.
            const auto reply = answer_(received);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(received));
            }
            DWORD written = 0;
            if (reply) {
                WriteFile(pipe, reply->data(), static_cast<DWORD>(reply->size()), &written, nullptr);
                // This waits until the client has read the reply, because DisconnectNamedPipe
                // discards data still unread.
                FlushFileBuffers(pipe);
            }
        }
        // The next instance exists before this one goes, so clients never
        // find the pipe missing between two connections.
        HANDLE next = served + 1 < connections_ ? newPipeInstance(pipeName_) : INVALID_HANDLE_VALUE;
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        std::lock_guard lock(mutex_);
        // After the last connection listener_ becomes INVALID_HANDLE_VALUE, which the destructor's
        // check against -1 skips.
        listener_ = reinterpret_cast<intptr_t>(next);
        // Checked after each connection, including the one made by wakeListener, so serving stops
        // early during destruction.
        if (finished_) break;
    }
}

void FakeService::wakeListener() {
    // A client of our own takes the waiting connection.
    const std::string path = "\\\\.\\PIPE\\" + pipeName_;
    // Opening the pipe as a client completes the pending ConnectNamedPipe; closing it at once
    // makes the read fail.
    HANDLE client = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
}

#else

ServiceEndpointSandbox::ServiceEndpointSandbox() {
    // mkdtemp replaces the XXXXXX in place with a unique name.
    char pattern[] = "/tmp/kvsvc-XXXXXX";  // short: a socket path has at most 107 characters
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a directory for the service socket");
    directory_ = pattern;
    // The earlier value is kept so the destructor can restore it, or unset the variable when there
    // was none.
    if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) previous_ = previous;
    setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
}

ServiceEndpointSandbox::~ServiceEndpointSandbox() {
    if (previous_)
        setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    // Errors are ignored so cleanup never throws from a destructor.
    std::filesystem::remove_all(directory_, ignored);
}

FakeService::FakeService(const std::string& pipeName, Answer answer, int connections)
    : pipeName_(pipeName), answer_(std::move(answer)), connections_(connections) {
    const std::string path = kv::serviceSocketPath(kv::serviceSocketDirectory(), pipeName_.c_str());
    // SEQPACKET keeps each send a separate message; CLOEXEC keeps spawned children from inheriting
    // the listener.
    const int socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit in sun_path, hence >=.
    if (socket < 0 || path.size() >= sizeof address.sun_path) throw std::runtime_error("cannot make " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket file left from an earlier listener would make bind fail.
    unlink(path.c_str());
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(socket, 8) != 0) {
        ::close(socket);
        throw std::runtime_error("cannot listen on " + path);
    }
    listener_ = socket;
    thread_ = std::thread([this] { serve(); });
}

void FakeService::serve() {
    std::vector<uint8_t> request(kv::kServiceMessageBytes);
    for (int served = 0; served < connections_; ++served) {
        const int connection = accept(static_cast<int>(listener_), nullptr, nullptr);
        // Fails once wakeListener has shut the socket down, which ends serving.
        if (connection < 0) break;
        {
            std::lock_guard lock(mutex_);
            // A connection accepted during destruction is closed without being served.
            if (finished_) {
                ::close(connection);
                break;
            }
        }
        // Taken by the service, as the library waits to hear.
        send(connection, &kv::kServiceConnectionTaken, 1, MSG_NOSIGNAL);
        // One recv takes one packet, which is one whole request.
        const ssize_t read = recv(connection, request.data(), request.size(), 0);
        if (read > 0) {
            std::vector<uint8_t> received(request.begin(), request.begin() + read);
            const auto reply = answer_(received);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(received));
            }
            if (reply) send(connection, reply->data(), reply->size(), MSG_NOSIGNAL);
        }
        ::close(connection);
    }
    // The socket file is removed whenever serving ends, early or not.
    const std::string path = kv::serviceSocketPath(kv::serviceSocketDirectory(), pipeName_.c_str());
    unlink(path.c_str());
}

// Shutting the listening socket down makes the accept blocked in serve() return an error.
void FakeService::wakeListener() { shutdown(static_cast<int>(listener_), SHUT_RDWR); }

#endif

FakeService::~FakeService() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    // A test that failed before making all its connections leaves the thread
    // waiting for a client; take it out of that wait.
    if (requests().size() < static_cast<size_t>(connections_)) wakeListener();
    thread_.join();
#ifdef _WIN32
    if (listener_ != -1) CloseHandle(reinterpret_cast<HANDLE>(listener_));
#else
    ::close(static_cast<int>(listener_));
#endif
}

// Returns a copy taken under the lock, so callers can read while the thread appends.
std::vector<std::vector<uint8_t>> FakeService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The message starts zeroed; data longer than kServiceDataBytes is cut, and dataLength is stored
// as given whatever the size of data.
std::vector<uint8_t> serviceReply(int32_t status, uint32_t dataLength, const std::vector<uint8_t>& data,
                                  int32_t deviceCount) {
    kv::ServiceMessage message{};
    message.status = status;
    message.dataLength = dataLength;
    message.deviceCount = deviceCount;
    if (!data.empty()) std::memcpy(message.data, data.data(), std::min<size_t>(data.size(), kv::kServiceDataBytes));
    std::vector<uint8_t> bytes(kv::kServiceMessageBytes);
    std::memcpy(bytes.data(), &message, bytes.size());
    return bytes;
}

}  // namespace kvtest
