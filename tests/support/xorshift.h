// A small fixed-seed generator whose sequence is the same on every platform.
#pragma once

#include <cstdint>

namespace kvtest {

struct XorShift {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint32_t>(n)); }
};

}  // namespace kvtest
