// The service's Unix domain socket: sequenced packets, so that each request
// and each reply is one message; every worker takes connections from the one
// listening socket and tells the client when it has taken one.
#ifndef _WIN32

#include "service_server.h"

#include "service/service_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kvservice {

namespace {

// How long a client may take to send its request once connected.
constexpr int kRequestWaitMs = 10000;

// The socket's directory: made private to the user when it does not exist,
// and refused unless it is a real directory of this user.
bool prepareDirectory(const std::string& directory, std::string& error) {
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + directory + ": " + std::strerror(errno);
        return false;
    }
    struct stat status{};
    if (lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
        error = directory + " is not a directory of this user (another user may have made it): start the service "
                "with --socket-dir DIR, a directory of this user's, and give its applications the same as " +
                std::string(kv::kServiceSocketDirVariable) + "=DIR";
        return false;
    }
    return true;
}

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Whether a service answers at path.
bool serviceAnswers(const sockaddr_un& address) {
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool answers = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return answers;
}

class SocketWatch : public ClientWatch {
public:
    SocketWatch(int connection) : connection_(connection) {
        if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    }
    ~SocketWatch() override {
        for (int end : stop_)
            if (end >= 0) close(end);
    }

    bool waitForHangup() override {
        pollfd waits[2] = {{connection_, POLLRDHUP, 0}, {stop_[0], POLLIN, 0}};
        for (;;) {
            if (poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (waits[1].revents) return false;
            if (waits[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
        }
    }

    void stopWaiting() override {
        const char byte = 1;
        if (stop_[1] >= 0 && write(stop_[1], &byte, 1) < 0) {
            // The watcher then ends with the capture's connection.
        }
    }

private:
    int connection_;
    int stop_[2];
};

}  // namespace

struct ServiceServer::Platform {
    int listener = -1;
    int wake[2] = {-1, -1};  // readable once the service stops
    std::string path;
};

ServiceServer::ServiceServer(DeviceAccess& devices, RequestLog& log, ServerOptions options)
    : devices_(devices), log_(log), options_(std::move(options)), platform_(std::make_unique<Platform>()) {}

ServiceServer::~ServiceServer() {
    if (platform_->listener >= 0) close(platform_->listener);
    for (int end : platform_->wake)
        if (end >= 0) close(end);
}

bool ServiceServer::listen(std::string& error) {
    const std::string directory =
        options_.socketDirectory.empty() ? kv::serviceSocketDirectory() : options_.socketDirectory;
    if (!prepareDirectory(directory, error)) return false;
    const std::string path = kv::serviceSocketPath(directory, options_.pipeName.c_str());
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        error = "the socket path " + path + " is too long";
        return false;
    }
    const sockaddr_un address = socketAddress(path);
    if (serviceAnswers(address)) {
        error = "another capture service already serves " + path;
        return false;
    }
    unlink(path.c_str());  // left by a service that ended without removing it

    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || ::listen(listener, 16) != 0 || pipe2(platform_->wake, O_CLOEXEC) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (listener >= 0) close(listener);
        return false;
    }
    platform_->listener = listener;
    platform_->path = path;
    endpoint_ = path;
    return true;
}

void ServiceServer::wakeWorkers() {
    const char byte = 1;
    if (write(platform_->wake[1], &byte, 1) < 0) log_.note("cannot wake the workers");
}

void ServiceServer::removeEndpoint() {
    if (!platform_->path.empty()) unlink(platform_->path.c_str());
}

void ServiceServer::worker(int /*instance*/) {
    std::vector<uint8_t> request(kv::kServiceMessageBytes);
    auto reply = std::make_unique<kv::ServiceMessage>();
    while (!stopping_) {
        pollfd waits[2] = {{platform_->listener, POLLIN, 0}, {platform_->wake[0], POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 && errno != EINTR) break;
        if (waits[1].revents) break;
        const int connection = accept4(platform_->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;  // another worker took it
        if (!kv::peerIsSameUser(connection)) {
            log_.note("refused a client of another user");
            close(connection);
            continue;
        }
        // The client waits for this before it sends its request.
        if (send(connection, &kv::kServiceConnectionTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
            close(connection);
            continue;
        }
        bool retire = false;
        pollfd ready[2] = {{connection, POLLIN, 0}, {platform_->wake[0], POLLIN, 0}};
        if (poll(ready, 2, kRequestWaitMs) > 0 && !ready[1].revents) {
            // MSG_TRUNC: the message's whole length, even beyond the buffer.
            const ssize_t length = recv(connection, request.data(), request.size(), MSG_TRUNC | MSG_DONTWAIT);
            if (length > 0) {
                SocketWatch watch(connection);
                retire = respond(request.data(), static_cast<size_t>(length), *reply, watch);
                send(connection, reply.get(), kv::kServiceMessageBytes, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        close(connection);
        if (retire) break;
    }
}

}  // namespace kvservice

#endif  // !_WIN32
