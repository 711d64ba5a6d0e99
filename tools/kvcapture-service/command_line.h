// Windows command lines: one argument quoted so that the C runtime's parser
// reads it back unchanged.
#pragma once

#include <string>

namespace kvservice {

std::string quoteCommandLineArgument(const std::string& argument);

}  // namespace kvservice
