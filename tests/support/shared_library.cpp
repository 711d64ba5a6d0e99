/*
 * Holds one library handle from construction to destruction and closes it only if the open
 * succeeded; every lookup returns null when the handle is null, so a failed load shows up as null
 * symbols.
 */
#include "support/shared_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kvtest {

#ifdef KV_SHARED_LIBRARY_PATH
SharedLibrary::SharedLibrary() : SharedLibrary(KV_SHARED_LIBRARY_PATH) {}
#endif

#ifdef _WIN32
SharedLibrary::SharedLibrary(const char* path) : handle_(reinterpret_cast<void*>(LoadLibraryA(path))) {}
SharedLibrary::~SharedLibrary() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}
void* SharedLibrary::symbol(const char* name) const {
    return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}
#else
// RTLD_NOW makes unresolved imports fail the load here instead of at a first call.
SharedLibrary::SharedLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
SharedLibrary::~SharedLibrary() {
    if (handle_) dlclose(handle_);
}
void* SharedLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
#endif

}  // namespace kvtest
