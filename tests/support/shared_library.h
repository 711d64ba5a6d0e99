// Loads the built kvoptical library the way an application does (LoadLibraryA
// and GetProcAddress on Windows, dlopen and dlsym elsewhere) and looks up
// exports by their plain names.
#pragma once

#include <string>

namespace kvtest {

class SharedLibrary {
public:
    SharedLibrary();  // the kvoptical library of this build
    explicit SharedLibrary(const char* path);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;

    template <typename Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

private:
    void* handle_ = nullptr;
};

}  // namespace kvtest
