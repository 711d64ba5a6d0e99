// Building 256-byte feature templates by hand: header, zero coverage mask and
// packed minutia records, as the template writer lays them out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvtest {

struct HandMinutia {
    int32_t x;
    int32_t y;
    int32_t direction;  // degrees; 9 bits are stored
    int32_t type;       // 1 ridge ending, 2 bifurcation
};

using TemplateBytes = std::array<uint8_t, 256>;

// Frame bytes 0 mean the default 128 x 152 frame.
inline TemplateBytes packTemplate(const std::vector<HandMinutia>& minutiae, int32_t quality = 60,
                                  int32_t frameWidth = 0, int32_t frameHeight = 0) {
    TemplateBytes t{};
    t[0] = 0x03;
    t[1] = 0x02;
    t[2] = static_cast<uint8_t>(quality);
    t[3] = static_cast<uint8_t>(minutiae.size());
    t[4] = static_cast<uint8_t>(frameWidth);
    t[5] = static_cast<uint8_t>(frameHeight);
    const uint32_t nibble = static_cast<uint32_t>(quality * 15 / 100) & 0xF;
    for (std::size_t k = 0; k < minutiae.size() && k < 50; ++k) {
        const HandMinutia& m = minutiae[k];
        const uint32_t v = (static_cast<uint32_t>(m.x & 0xFF) << 24) | ((static_cast<uint32_t>(m.y) << 15) & 0x7FC000) |
                           ((static_cast<uint32_t>(m.direction) & 0x1FF) << 5) | (nibble << 1) |
                           (static_cast<uint32_t>(m.type - 1) & 1);
        uint8_t* record = t.data() + 56 + 4 * k;
        record[0] = static_cast<uint8_t>(v >> 24);
        record[1] = static_cast<uint8_t>(v >> 16);
        record[2] = static_cast<uint8_t>(v >> 8);
        record[3] = static_cast<uint8_t>(v);
    }
    return t;
}

}  // namespace kvtest
