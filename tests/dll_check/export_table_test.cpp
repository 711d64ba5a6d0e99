// The export table of the shipped DLL against its .def file: every export is
// found by its plain name, none by a decorated one, and the import library
// binds the decorated references of C callers (the C consumer program).
#include "support/shared_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The names of the .def file's EXPORTS section, with their "@N" suffixes.
std::vector<std::string> definedExports() {
    std::ifstream def(KV_DEF_FILE);
    std::vector<std::string> names;
    bool inExports = false;
    for (std::string line; std::getline(def, line);) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == ';') continue;
        const std::string word = line.substr(start, line.find_first_of(" \t\r", start) - start);
        if (word == "EXPORTS") inExports = true;
        else if (inExports) names.push_back(word);
    }
    return names;
}

TEST(ExportTable, EveryExportOfTheDefFileHasItsPlainNameOnly) {
    const std::vector<std::string> exports = definedExports();
    ASSERT_FALSE(exports.empty()) << KV_DEF_FILE;
    kvtest::SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << KV_SHARED_LIBRARY_PATH;
    for (const std::string& decorated : exports) {
        const size_t at = decorated.find('@');
        ASSERT_NE(at, std::string::npos) << decorated << " carries no argument size";
        const std::string plain = decorated.substr(0, at);
        EXPECT_NE(library.symbol(plain.c_str()), nullptr) << plain;
        EXPECT_EQ(library.symbol(decorated.c_str()), nullptr) << decorated;
        EXPECT_EQ(library.symbol(("_" + decorated).c_str()), nullptr) << "_" << decorated;
    }
}

}  // namespace
