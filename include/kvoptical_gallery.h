/*
 * kvoptical gallery - one-to-many identification: a probe's feature template
 * against every enrolled template of a gallery held in memory.
 *
 * Each score is the matcher's score of (enrolled template, probe), exactly
 * the one kvFingerMatch256 decides on; the gallery does the work that
 * depends on an enrolled template alone once, when the template is added,
 * and spreads a search over its threads.
 *
 * Same conventions as kvoptical.h: the platform's standard calling
 * convention, undecorated names, no exception leaves a function. Unlike the
 * functions of kvoptical.h these check their pointers: a null pointer or an
 * argument out of range gives -1 (null from kvGalleryCreate).
 *
 * A gallery may be searched from several threads at once; adding and
 * removing templates waits for the searches under way, and searches wait for
 * it. kvGalleryDestroy must not run while any other call on the same gallery
 * does.
 */
#ifndef KVOPTICAL_GALLERY_H
#define KVOPTICAL_GALLERY_H

#include "kvoptical.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvGallery KvGallery;

/* Highest security level of kvGalleryIdentify. */
#define KV_GALLERY_MAX_SECURITY_LEVEL 5

/* A new, empty gallery whose searches use `threads` threads (the caller's
   own among them); 0 means one per processor core. Null for a negative
   count or when the gallery or its threads cannot be had. */
KV_API KvGallery *KV_STDCALL kvGalleryCreate(int threads);

/* Adds an enrolled template (KV_TEMPLATE_BYTES) under id, copying what the
   search needs. 0; -1 when the id is present already or the matcher would
   not read the template (first byte 0, more than 50 minutiae, quality above
   100). */
KV_API int KV_STDCALL kvGalleryAdd(KvGallery *gallery, unsigned int id, const unsigned char *enrolledTemplate);

/* The same from the 344-character Base64 text of a template (no terminator
   needed); -1 also when the text is not the Base64 of exactly 256 bytes. */
KV_API int KV_STDCALL kvGalleryAddBase64(KvGallery *gallery, unsigned int id, const char *enrolledText);

/* Removes the template of id. 0; -1 when the id is absent. */
KV_API int KV_STDCALL kvGalleryRemove(KvGallery *gallery, unsigned int id);

/* Scores the feature template (KV_TEMPLATE_BYTES) against every enrolled
   template and writes up to maxCandidates candidates to ids and scores,
   best score first, equal scores by ascending id. Security level 1 to 5
   keeps the scores that kvFingerMatch256 would accept at that level (at
   least 16, 28, 42, 66, 70; never 0); level 0 keeps every enrolled template,
   whatever its score. A probe the matcher cannot read scores 0 against
   every template. Returns the number of candidates written, or -1 for a
   bad argument (null gallery or probe, level outside 0..5, maxCandidates
   below 0, null ids or scores with maxCandidates above 0) or when working
   memory cannot be had. */
KV_API int KV_STDCALL kvGalleryIdentify(KvGallery *gallery, const unsigned char *featureTemplate, int securityLevel,
                                        int maxCandidates, unsigned int *ids, int *scores);

/* The number of enrolled templates, or -1 for a null gallery. */
KV_API int KV_STDCALL kvGalleryCount(const KvGallery *gallery);

/* Stops the gallery's threads and frees it; null is ignored. */
KV_API void KV_STDCALL kvGalleryDestroy(KvGallery *gallery);

#ifdef __cplusplus
}
#endif

#endif /* KVOPTICAL_GALLERY_H */
