/*
 * Finds the service's socket directory from the environment, and checks through SO_PEERCRED that
 * the peer runs as the same user.
 */
#include "service/service_endpoint.h"

#ifndef _WIN32

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace kv {

std::string serviceSocketDirectory() {
    const char* chosen = std::getenv(kServiceSocketDirVariable);
    // A relative path is ignored and the next choice is tried.
    if (chosen && chosen[0] == '/') return chosen;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return runtime;
    return "/tmp/kvoptical-" + std::to_string(geteuid());
}

std::string serviceSocketPath(const std::string& directory, const char* pipeName) {
    return directory + "/" + pipeName;
}

bool peerIsSameUser(int socket) {
    struct ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    // An answer of the wrong size counts as a different user.
    return length == sizeof credentials && credentials.uid == geteuid();
}

}  // namespace kv

#endif
