/*
 * Copies the caller's image, flips its rows, and hands the copy to the platform's bitmap drawing
 * together with a grey-palette header, so the caller's buffer is never changed.
 */
#include "device/draw_image.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace kv {

void DrawImage(void* window, const uint8_t* image, int32_t width, int32_t height) {
    if (!window || width <= 0 || height <= 0) return;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes]);
    std::unique_ptr<GreyBitmapInfo> info(new (std::nothrow) GreyBitmapInfo{});
    if (!copy || !info) return;
    std::memcpy(copy.get(), image, bytes);

    info->size = 40;
    info->width = width;
    info->height = height;
    info->planes = 1;
    info->bitCount = 8;
    info->compression = 0;  // BI_RGB
    info->sizeImage = static_cast<uint32_t>(bytes);
    // Entry k is grey level k in blue, green and red, so a pixel byte of k shows as that grey.
    for (int k = 0; k < 256; ++k) {
        info->colours[k][0] = info->colours[k][1] = info->colours[k][2] = static_cast<uint8_t>(k);
        info->colours[k][3] = 0;
    }

    // Upside down, so that with the bottom-up bitmap row 0 shows at the top.
    for (int32_t r = 0; r < height / 2; ++r)
        std::swap_ranges(copy.get() + static_cast<size_t>(r) * width, copy.get() + static_cast<size_t>(r + 1) * width,
                         copy.get() + static_cast<size_t>(height - 1 - r) * width);

    // The copy now starts with row height-1: for a height of 304 the loop swapped rows 0 to 151
    // with rows 303 to 152; an odd height keeps its middle row in place.
    platform::drawBitmap(window, width, height, info.get(), copy.get());
}

}  // namespace kv
