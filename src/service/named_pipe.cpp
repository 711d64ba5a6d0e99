/*
 * Builds the Windows path that Wait and Open hand to the system.
 */
#include "service/named_pipe.h"

namespace kv {

std::string CNamedPipe::FormatPipePath(const char* serverName, const char* pipeName) {
    return std::string("\\\\") + serverName + "\\PIPE\\" + pipeName;
}

}  // namespace kv
