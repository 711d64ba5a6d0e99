// Where the capture service listens where the platform has no named pipes:
// a Unix domain socket (sequenced packets, so that a request and a reply each
// travel as one message, as on a message-mode pipe) named after the pipe, in
// a directory of the user's own. Both ends accept only a peer that runs as
// the same user.
#pragma once

#ifndef _WIN32

#include <string>

namespace kv {

// $XDG_RUNTIME_DIR when it is an absolute path, else /tmp/kvoptical-<uid>
// (which the service creates, private to the user).
std::string serviceSocketDirectory();

// directory + "/" + pipeName.
std::string serviceSocketPath(const std::string& directory, const char* pipeName);

// Whether the process at the other end of a connected socket runs as this
// process's effective user.
bool peerIsSameUser(int socket);

}  // namespace kv

#endif
