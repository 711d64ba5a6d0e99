// A gallery of the library's gallery exports, destroyed with its owner.
#pragma once

#include "image_io.h"

#include "kvoptical_gallery.h"

#include <memory>
#include <string>

namespace kvfp {

struct GalleryDeleter {
    void operator()(KvGallery* gallery) const { kvGalleryDestroy(gallery); }
};

using GalleryHandle = std::unique_ptr<KvGallery, GalleryDeleter>;

// A gallery searching with `threads` threads (0: one per processor core);
// ToolError when it cannot be made.
inline GalleryHandle makeGallery(int threads) {
    GalleryHandle gallery(kvGalleryCreate(threads));
    if (!gallery) throw ToolError("the gallery could not be made with " + std::to_string(threads) + " threads");
    return gallery;
}

}  // namespace kvfp
