/*
 * Encodes an 8-bit grey image as a PNG in memory with stb's writer, which is compiled into this
 * file alone and without its stdio code.
 */
#include "png_image.h"

// stb's PNG writer, built here once (it needs nothing but the C library).
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace kvservice {

namespace {

// stb calls this once for each chunk it writes; the chunks are appended in order to the
// std::string passed as context.
void append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

std::string greyPng(const uint8_t* pixels, int width, int height) {
    std::string file;
    // One channel and a row stride of width bytes, so rows must be packed without padding; on
    // failure any partial output is dropped.
    if (!stbi_write_png_to_func(append, &file, width, height, 1, pixels, width)) file.clear();
    return file;
}

}  // namespace kvservice
