// The export table of the shipped DLL against its .def file: the .def names
// every function of the public headers (kvoptical.h and kvoptical_gallery.h)
// and nothing else, every export is found by its plain name, none by a
// decorated one, and the import library binds the decorated references of C
// callers (the C consumer program).
#include "support/shared_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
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

// The functions a public header declares: the kv... name after each
// KV_STDCALL.
std::set<std::string> declaredFunctions(const std::string& header) {
    std::ifstream file(header);
    std::stringstream text;
    text << file.rdbuf();
    const std::string content = text.str();
    std::set<std::string> names;
    const std::string marker = "KV_STDCALL";
    for (size_t at = content.find(marker); at != std::string::npos; at = content.find(marker, at + 1)) {
        size_t start = at + marker.size();
        while (start < content.size() && std::isspace(static_cast<unsigned char>(content[start]))) ++start;
        size_t end = start;
        while (end < content.size() && (std::isalnum(static_cast<unsigned char>(content[end])) || content[end] == '_'))
            ++end;
        const std::string word = content.substr(start, end - start);
        if (word.rfind("kv", 0) == 0) names.insert(word);
    }
    return names;
}

TEST(ExportTable, DefFileNamesEveryFunctionOfThePublicHeaders) {
    std::set<std::string> declared;
    for (const char* header : {"kvoptical.h", "kvoptical_gallery.h"}) {
        const std::set<std::string> names = declaredFunctions(std::string(KV_INCLUDE_DIR) + "/" + header);
        EXPECT_FALSE(names.empty()) << header;
        declared.insert(names.begin(), names.end());
    }
    EXPECT_TRUE(declared.contains("kvGalleryIdentify"));
    std::set<std::string> defined;
    for (const std::string& decorated : definedExports()) defined.insert(decorated.substr(0, decorated.find('@')));
    EXPECT_EQ(defined, declared);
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
