#include "api/module_settings.h"

#include <cstring>

namespace kv {

ModuleSettings& moduleSettings() {
    static ModuleSettings settings;
    return settings;
}

}  // namespace kv

namespace {

// Exactly 41 bytes go to the caller: the text, then zeros.
constexpr char kDllVersionText[] = "kvoptical 1.0.0 (x86 stdcall)";
static_assert(sizeof(kDllVersionText) <= KV_DLL_VERSION_BYTES);

}  // namespace

extern "C" {

KV_API int KV_STDCALL kvSetDisplayFunc(KvMessageCallback callback) {
    kv::moduleSettings().displayFunc = callback;
    return 0;
}

KV_API void KV_STDCALL kvSetImageWnd(void* window) { kv::moduleSettings().imageWindow = window; }

KV_API void KV_STDCALL kvSetLanguage(int language) { kv::moduleSettings().language = language; }

KV_API int KV_STDCALL kvGetDllVersion(char* text) {
    char block[KV_DLL_VERSION_BYTES] = {};
    std::memcpy(block, kDllVersionText, sizeof(kDllVersionText));
    std::memcpy(text, block, sizeof(block));
    return 0;
}

}  // extern "C"
