// The gallery exports: one-to-many identification over enrolled templates
// held in memory (include/kvoptical_gallery.h). Every argument is checked;
// no exception leaves.
#include "algorithm/features/feature_template.h"
#include "algorithm/features/gallery.h"
#include "api/template_text.h"
#include "kvoptical_gallery.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

// The opaque handle that C callers hold, so that no export signature names a C++ type;
// kvGalleryCreate makes it with new and kvGalleryDestroy deletes it.
struct KvGallery {
    explicit KvGallery(int32_t threads) : gallery(threads) {}
    kv::Gallery gallery;
};

namespace {

// Zero asks for one thread per hardware thread; std::thread::hardware_concurrency may report 0
// when it cannot tell, and that becomes 1. Negative counts never reach here, because
// kvGalleryCreate turns them away.
int32_t threadsFor(int threads) {
    if (threads != 0) return threads;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int32_t>(cores);
}

// Shared by both add exports, so that an exception from the gallery's add becomes KV_FAIL, just as
// a false answer does.
int add(KvGallery* gallery, unsigned int id, const uint8_t* enrolledTemplate) {
    try {
        return gallery->gallery.add(id, enrolledTemplate) ? KV_OK : KV_FAIL;
    } catch (...) {
        return KV_FAIL;
    }
}

}  // namespace

extern "C" {

KV_API KvGallery* KV_STDCALL kvGalleryCreate(int threads) {
    if (threads < 0) return nullptr;
    try {
        return new KvGallery(threadsFor(threads));
    } catch (...) {
        return nullptr;
    }
}

KV_API int KV_STDCALL kvGalleryAdd(KvGallery* gallery, unsigned int id, const unsigned char* enrolledTemplate) {
    if (gallery == nullptr || enrolledTemplate == nullptr) return KV_FAIL;
    return add(gallery, id, enrolledTemplate);
}

KV_API int KV_STDCALL kvGalleryAddBase64(KvGallery* gallery, unsigned int id, const char* enrolledText) {
    if (gallery == nullptr || enrolledText == nullptr) return KV_FAIL;
    std::array<uint8_t, kv::kTemplateBytes> enrolled;
    // Only the first 344 characters are read; text that is not the Base64 of exactly one template
    // fails here, before anything is added.
    if (!kv::decodeTemplateText(enrolledText, enrolled.data())) return KV_FAIL;
    return add(gallery, id, enrolled.data());
}

KV_API int KV_STDCALL kvGalleryRemove(KvGallery* gallery, unsigned int id) {
    if (gallery == nullptr) return KV_FAIL;
    try {
        return gallery->gallery.remove(id) ? KV_OK : KV_FAIL;
    } catch (...) {
        return KV_FAIL;
    }
}

KV_API int KV_STDCALL kvGalleryIdentify(KvGallery* gallery, const unsigned char* featureTemplate, int securityLevel,
                                        int maxCandidates, unsigned int* ids, int* scores) {
    // A maxCandidates of zero lets ids and scores be null; a security level outside 0 to
    // KV_GALLERY_MAX_SECURITY_LEVEL, or a negative maxCandidates, fails.
    if (gallery == nullptr || featureTemplate == nullptr || securityLevel < 0 ||
        securityLevel > KV_GALLERY_MAX_SECURITY_LEVEL || maxCandidates < 0 ||
        (maxCandidates > 0 && (ids == nullptr || scores == nullptr)))
        return KV_FAIL;
    try {
        // The probe is copied first: the caller's buffer is read once.
        std::array<uint8_t, kv::kTemplateBytes> probe;
        std::copy_n(featureTemplate, probe.size(), probe.begin());
        const std::vector<kv::GalleryCandidate> candidates =
            gallery->gallery.identify(probe.data(), securityLevel, maxCandidates);
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            ids[k] = candidates[k].id;
            scores[k] = candidates[k].score;
        }
        // The number of pairs written, which is 0 when identify returned no candidate; every
        // failure returns KV_FAIL instead.
        return static_cast<int>(candidates.size());
    } catch (...) {
        return KV_FAIL;
    }
}

KV_API int KV_STDCALL kvGalleryCount(const KvGallery* gallery) {
    if (gallery == nullptr) return KV_FAIL;
    try {
        return gallery->gallery.count();
    } catch (...) {
        return KV_FAIL;
    }
}

// Deleting null does nothing, so the null result of a failed create may be passed here.
KV_API void KV_STDCALL kvGalleryDestroy(KvGallery* gallery) { delete gallery; }

}  // extern "C"
