// The three module settings: one copy per process, shared by all threads
// without a lock (each setting is a single atomic word, so a setter racing a
// reader is well defined). Setters called during a capture take effect for
// the next one.
#pragma once

#include "kvoptical.h"

#include <atomic>
#include <cstdint>

namespace kv {

struct ModuleSettings {
    std::atomic<void*> imageWindow{nullptr};
    std::atomic<KvMessageCallback> displayFunc{nullptr};
    std::atomic<int32_t> language{1};  // 1 selects the Chinese finger-lift prompt, anything else English
};

ModuleSettings& moduleSettings();

}  // namespace kv
