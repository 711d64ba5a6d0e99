// CNamedPipe where the platform has no named pipes: the service's Unix domain
// socket (service_endpoint.h). The operations keep their Windows meaning: Wait
// fails at once when no service has made its socket, Open connects, accepts
// only a service of the same user and waits until one of the service's
// workers has taken the connection (as long as a client waits for a free
// pipe instance), Write and Read move one message each, and a service that
// closes without a reply makes Read fail.
#ifndef _WIN32

#include "service/named_pipe.h"
#include "service/service_endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kv {

namespace {

// The socket path of a pipe on this machine; throws for another server
// (there is no remote pipe here) and for a path too long for a socket.
std::string socketPathOf(const char* serverName, const char* pipeName) {
    if (std::strcmp(serverName, ".") != 0) ThrowNamedPipeException(EHOSTUNREACH);
    std::string path = serviceSocketPath(serviceSocketDirectory(), pipeName);
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) ThrowNamedPipeException(ENAMETOOLONG);
    return path;
}

// How long a client waits for the service to take its connection: the
// time a client waits for a free pipe instance.
constexpr int kTakenWaitMs = 5000;

// Waits until the service's worker has taken the connection; throws when it
// does not within kTakenWaitMs, or answers anything else.
void awaitTaken(int socket) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTakenWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        pollfd ready{socket, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) ThrowNamedPipeException(0);
        if (polled == 0) ThrowNamedPipeException(ETIMEDOUT);
        unsigned char taken = 0;
        const ssize_t read = recv(socket, &taken, 1, MSG_DONTWAIT | MSG_TRUNC);
        if (read < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (read < 0) ThrowNamedPipeException(0);
        if (read != 1 || taken != kServiceConnectionTaken) ThrowNamedPipeException(read == 0 ? ECONNRESET : EPROTO);
        return;
    }
}

}  // namespace

bool CNamedPipeException::GetErrorMessage(char* text, uint32_t capacity, uint32_t* helpContext) const {
    if (helpContext) *helpContext = 0;
    char systemText[256] = {};
    // The GNU strerror_r returns its text, which may or may not be the buffer.
    const char* message = strerror_r(static_cast<int>(errorCode_), systemText, sizeof systemText);
    if (message == nullptr || message[0] == '\0') {
        CopyErrorText("", text, capacity);
        return false;
    }
    CopyErrorText(message, text, capacity);
    return true;
}

void ThrowNamedPipeException(uint32_t errorCode) {
    if (errorCode == 0) errorCode = static_cast<uint32_t>(errno);
    throw new CNamedPipeException(errorCode);
}

void CNamedPipe::Wait(const char* serverName, const char* pipeName, uint32_t /*timeoutMs*/) {
    // A listening socket queues connections until the service takes them, so
    // the only wait is for the socket to exist.
    const std::string path = socketPathOf(serverName, pipeName);
    struct stat status{};
    if (stat(path.c_str(), &status) != 0) ThrowNamedPipeException(0);
    if (!S_ISSOCK(status.st_mode)) ThrowNamedPipeException(ENOTSOCK);
}

void CNamedPipe::Open(const char* serverName, const char* pipeName, uint32_t /*desiredAccess*/,
                      uint32_t /*shareMode*/, void* /*securityAttributes*/, uint32_t /*flagsAndAttributes*/) {
    Close();
    const std::string path = socketPathOf(serverName, pipeName);
    const int socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (socket < 0) ThrowNamedPipeException(0);
    // A service whose queue of connections is full keeps connect (and a
    // service that reads no request keeps send) waiting: no longer than the
    // wait for a free instance.
    const timeval sendLimit{kTakenWaitMs / 1000, (kTakenWaitMs % 1000) * 1000};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit) != 0 ||
        connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(socket);
        ThrowNamedPipeException(static_cast<uint32_t>(error));
    }
    if (!peerIsSameUser(socket)) {
        ::close(socket);
        ThrowNamedPipeException(EACCES);
    }
    try {
        awaitTaken(socket);
    } catch (CNamedPipeException*) {
        ::close(socket);
        throw;
    }
    handle_ = socket;
}

uint32_t CNamedPipe::Write(const void* buffer, uint32_t count, void* /*overlapped*/) {
    if (handle_ == kInvalidHandle) ThrowNamedPipeException(EBADF);
    ssize_t written;
    do {
        written = send(static_cast<int>(handle_), buffer, count, MSG_NOSIGNAL);
    } while (written < 0 && errno == EINTR);
    if (written < 0) ThrowNamedPipeException(0);
    return static_cast<uint32_t>(written);
}

uint32_t CNamedPipe::Read(void* buffer, uint32_t count, void* /*overlapped*/) {
    if (handle_ == kInvalidHandle) ThrowNamedPipeException(EBADF);
    ssize_t read;
    do {
        read = recv(static_cast<int>(handle_), buffer, count, 0);
    } while (read < 0 && errno == EINTR);
    if (read < 0) ThrowNamedPipeException(0);
    // The end of the stream: the service closed its end without a reply.
    if (read == 0) ThrowNamedPipeException(EPIPE);
    return static_cast<uint32_t>(read);
}

void CNamedPipe::Close() noexcept {
    if (handle_ == kInvalidHandle) return;
    ::close(static_cast<int>(handle_));
    handle_ = kInvalidHandle;
}

}  // namespace kv

#endif  // !_WIN32
