// CNamedPipe where the platform has no named pipes: the service's Unix domain
// socket (service_endpoint.h). The operations keep their Windows meaning: Wait
// fails at once when no service has made its socket, Open connects and
// accepts only a service of the same user, Write and Read move one message
// each, and a service that closes without a reply makes Read fail.
#ifndef _WIN32

#include "service/named_pipe.h"
#include "service/service_endpoint.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(socket);
        ThrowNamedPipeException(static_cast<uint32_t>(error));
    }
    if (!peerIsSameUser(socket)) {
        ::close(socket);
        ThrowNamedPipeException(EACCES);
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
