#include "device/rotate180.h"

#include "device/vendor_commands.h"

#include <algorithm>

namespace kv {

void Rotate180(uint8_t* image) {
    // Each row mirrored, then the rows exchanged top for bottom.
    for (int32_t r = 0; r < kFrameHeight; ++r) {
        uint8_t* row = image + r * kFrameWidth;
        std::reverse(row, row + kFrameWidth);
    }
    for (int32_t r = 0; r < kFrameHeight / 2; ++r)
        std::swap_ranges(image + r * kFrameWidth, image + (r + 1) * kFrameWidth,
                         image + (kFrameHeight - 1 - r) * kFrameWidth);
}

}  // namespace kv
