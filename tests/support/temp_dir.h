// A fresh directory under the system's temporary directory for one test,
// removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace kvtest {

class TempDir {
public:
    TempDir();  // named after the running test, made unique
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A narrow path string for a file in the directory.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace kvtest
