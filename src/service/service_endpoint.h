// Where the capture service listens where the platform has no named pipes:
// a Unix domain socket (sequenced packets, so that a request and a reply each
// travel as one message, as on a message-mode pipe) named after the pipe, in
// a directory of the user's own. Both ends accept only a peer that runs as
// the same user.
#pragma once

#ifndef _WIN32

#include <string>

namespace kv {

// The environment variable that names the socket's directory for the
// library and the service alike: a user whose default directory is taken
// (another user may make /tmp/kvoptical-<uid> first) starts the service with
// --socket-dir DIR and gives the applications KVOPTICAL_SOCKET_DIR=DIR.
inline constexpr char kServiceSocketDirVariable[] = "KVOPTICAL_SOCKET_DIR";

// $KVOPTICAL_SOCKET_DIR when it is an absolute path, else $XDG_RUNTIME_DIR
// when that is one, else /tmp/kvoptical-<uid> (which the service creates,
// private to the user).
std::string serviceSocketDirectory();

// The one-byte message a service sends as soon as one of its workers has
// taken a connection: until then the connection only waits in the socket's
// queue, like a client waiting for a free pipe instance, and the client
// gives up after the same time.
inline constexpr unsigned char kServiceConnectionTaken = 0x4B;

// directory + "/" + pipeName.
std::string serviceSocketPath(const std::string& directory, const char* pipeName);

// Whether the process at the other end of a connected socket runs as this
// process's effective user.
bool peerIsSameUser(int socket);

}  // namespace kv

#endif
