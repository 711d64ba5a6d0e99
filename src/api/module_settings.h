// The three module settings: one copy per process, shared by all threads
// without a lock. Setters called during a capture take effect for the next one.
#pragma once

#include "kvoptical.h"

#include <cstdint>

namespace kv {

struct ModuleSettings {
    void* imageWindow = nullptr;
    KvMessageCallback displayFunc = nullptr;
    int32_t language = 1;  // 1 selects the Chinese finger-lift prompt, anything else English
};

ModuleSettings& moduleSettings();

}  // namespace kv
