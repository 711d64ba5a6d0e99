/*
 * Finds this program's own path through /proc/self/exe, swaps its file name for the sibling's, and
 * execs the sibling with the caller's arguments.
 */
#include "sibling_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kvtools {

std::string replaceWithSibling(const char* name, char** argv) {
    std::vector<char> self(4096);
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) return std::string("cannot find this program's own folder to run ") + name;
    std::string sibling(self.data(), static_cast<size_t>(length));
    // With no slash in the path, rfind gives npos; npos + 1 wraps to 0, so only the name remains.
    sibling = sibling.substr(0, sibling.rfind('/') + 1) + name;
    argv[0] = sibling.data();
    std::fflush(nullptr);
    execv(sibling.c_str(), argv);
    return "cannot run " + sibling + ": " + std::strerror(errno);
}

}  // namespace kvtools
