// The tools that drive sensors come in pairs: one program on the library's
// own device backend and its sibling on simulated sensors, in the same
// folder. A simulation option makes the first hand its command line over.
#pragma once

#include <string>

namespace kvtools {

// Replaces this process with the program `name` from this program's own
// folder, started with `argv` (whose first entry is replaced by the sibling's
// path; argv ends with a null entry). Output still buffered is written first.
// Returns only when it cannot, with the reason.
std::string replaceWithSibling(const char* name, char** argv);

}  // namespace kvtools
