// Templates made up for the matcher's tests from a fixed-seed generator:
// finger-like sets of minutiae, other impressions of them, and raw bytes that
// the template reader accepts. Every platform makes the same ones.
#pragma once

#include "support/template_packing.h"
#include "support/xorshift.h"

#include <cstdint>
#include <vector>

namespace kvtest {

// A finger-like template: n minutiae in a central area, some crowded.
inline std::vector<HandMinutia> randomMinutiae(XorShift& rng) {
    const int32_t n = 6 + rng.below(45);
    const int32_t width = 40 + rng.below(90);
    const int32_t height = 40 + rng.below(110);
    std::vector<HandMinutia> m;
    for (int32_t k = 0; k < n; ++k)
        m.push_back({rng.below(width) + (128 - width) / 2, rng.below(height) + (152 - height) / 2, rng.below(360),
                     1 + rng.below(2)});
    return m;
}

// Another impression of the same minutiae: turned by a small whole-number
// shear (integer arithmetic only), shifted, jittered, some dropped, some added,
// a few of the other type.
inline std::vector<HandMinutia> otherImpression(const std::vector<HandMinutia>& m, XorShift& rng) {
    const int32_t turn = rng.below(41) - 20;  // about degrees
    const int32_t shiftX = rng.below(31) - 15;
    const int32_t shiftY = rng.below(31) - 15;
    const int32_t jitter = 2 + rng.below(6);
    const int32_t dropOneIn = 2 + rng.below(3);
    std::vector<HandMinutia> out;
    for (const HandMinutia& p : m) {
        if (rng.below(dropOneIn) == 0) continue;
        const int32_t dx = p.x - 64;
        const int32_t dy = p.y - 76;
        const int32_t x = 64 + dx - dy * turn / 57 + shiftX + rng.below(2 * jitter + 1) - jitter;
        const int32_t y = 76 + dy + dx * turn / 57 + shiftY + rng.below(2 * jitter + 1) - jitter;
        if (x < 0 || y < 0 || x > 127 || y > 151) continue;
        const int32_t direction = (p.direction + turn + rng.below(4 * jitter + 1) - 2 * jitter + 360) % 360;
        out.push_back({x, y, direction, rng.below(12) == 0 ? 3 - p.type : p.type});
    }
    for (int32_t k = rng.below(12); k > 0 && out.size() < 50; --k)
        out.push_back({rng.below(128), rng.below(152), rng.below(360), 1 + rng.below(2)});
    return out;
}

// Raw bytes: directions up to 511, positions up to 255, odd frames.
inline TemplateBytes hostileTemplate(XorShift& rng) {
    TemplateBytes t;
    for (uint8_t& byte : t) byte = static_cast<uint8_t>(rng.next());
    t[0] |= 1;
    t[2] = static_cast<uint8_t>(rng.below(101));
    t[3] = static_cast<uint8_t>(rng.below(51));
    if (rng.below(2) == 0) t[4] = t[5] = 0;
    for (int32_t k = 0; k < 50; ++k) {
        t[56 + 4 * k] = static_cast<uint8_t>(rng.below(90));
        t[57 + 4 * k] = static_cast<uint8_t>(t[57 + 4 * k] & 0x3F);
    }
    return t;
}

}  // namespace kvtest
