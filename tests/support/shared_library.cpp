#include "support/shared_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kvtest {

#ifdef _WIN32
SharedLibrary::SharedLibrary() : handle_(reinterpret_cast<void*>(LoadLibraryA(KV_SHARED_LIBRARY_PATH))) {}
SharedLibrary::~SharedLibrary() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}
void* SharedLibrary::symbol(const char* name) const {
    return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}
#else
SharedLibrary::SharedLibrary() : handle_(dlopen(KV_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
SharedLibrary::~SharedLibrary() {
    if (handle_) dlclose(handle_);
}
void* SharedLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
#endif

}  // namespace kvtest
