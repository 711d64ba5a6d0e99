/*
 * Holds the process's single settings object and the setter exports that store into it. Also holds
 * the version export, which copies a compile-time text, padded with zeros, into a caller buffer of
 * KV_DLL_VERSION_BYTES.
 */
#include "api/module_settings.h"

#include <cstring>

namespace kv {

ModuleSettings& moduleSettings() {
    // A function-local static is built once, on the first call, even when threads call at the same
    // time.
    static ModuleSettings settings;
    return settings;
}

}  // namespace kv

namespace {

#if defined(_WIN32) && defined(__i386__)
#define KV_PLATFORM_TEXT "Win32 x86"
#elif defined(__x86_64__)
#define KV_PLATFORM_TEXT "x86-64"
#else
#define KV_PLATFORM_TEXT "native"
#endif

// Exactly 41 bytes go to the caller: the text, then zeros.
constexpr char kDllVersionText[] = "kvoptical " KV_VERSION " (" KV_PLATFORM_TEXT ")";
static_assert(sizeof(kDllVersionText) <= KV_DLL_VERSION_BYTES);

}  // namespace

extern "C" {

KV_API int KV_STDCALL kvSetDisplayFunc(KvMessageCallback callback) {
    kv::moduleSettings().displayFunc.store(callback, std::memory_order_relaxed);
    return 0;
}

KV_API void KV_STDCALL kvSetImageWnd(void* window) {
    kv::moduleSettings().imageWindow.store(window, std::memory_order_relaxed);
}

KV_API void KV_STDCALL kvSetLanguage(int language) {
    kv::moduleSettings().language.store(language, std::memory_order_relaxed);
}

KV_API int KV_STDCALL kvGetDllVersion(char* text) {
    // Zeroed first, so every byte after the text's terminator reaches the caller as zero.
    char block[KV_DLL_VERSION_BYTES] = {};
    std::memcpy(block, kDllVersionText, sizeof(kDllVersionText));
    std::memcpy(text, block, sizeof(block));
    return 0;
}

}  // extern "C"
