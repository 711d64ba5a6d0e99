/*
 * kvoptical - driver library of the optical fingerprint sensor and its
 * fingerprint algorithm.
 *
 * All exports use the platform's standard calling convention (__stdcall on
 * 32-bit Windows) and undecorated names. Buffers belong to the caller; the
 * library checks neither null pointers nor sizes, so pass at least the sizes
 * given below.
 */
#ifndef KVOPTICAL_H
#define KVOPTICAL_H

#if defined(_WIN32) && !defined(_WIN64)
#define KV_STDCALL __stdcall
#else
#define KV_STDCALL
#endif

#if defined(KV_BUILDING_LIBRARY) && !defined(_WIN32)
#define KV_EXPORT __attribute__((visibility("default")))
#else
#define KV_EXPORT
#endif

#define KV_API KV_EXPORT

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the caller's buffers. */
#define KV_IMAGE_WIDTH 256
#define KV_IMAGE_HEIGHT 304
#define KV_IMAGE_BYTES 77824          /* 256 x 304, 8-bit grey, rows from the top */
#define KV_TEMPLATE_BYTES 256         /* feature or enrolment template */
#define KV_TEMPLATE_BASE64_CHARS 344  /* Base64 text of a template, no terminator */
#define KV_DLL_VERSION_BYTES 41       /* kvGetDllVersion writes exactly this many */
#define KV_ALG_VERSION_BYTES 100      /* kvGetAlgVersion writes exactly this many */
#define KV_ISO_RECORD_BYTES 77878     /* finger image record with its 8-byte MAC */

/* Result codes of the device functions. */
#define KV_OK 0
#define KV_ERR_DEVICE (-1)              /* the direct route failed / bad index for the info calls */
#define KV_ERR_CANCELLED (-2)           /* capture cancelled by kvCancelGetImage */
#define KV_ERR_TIMEOUT (-3)             /* no finger, or finger not lifted, in time */
#define KV_ERR_LIFT_READ (-5)           /* image read failed while waiting for the lift */
#define KV_ERR_BAD_INDEX (-10)          /* device index outside 0 to 15 */
#define KV_ERR_BUSY (-11)               /* a capture already runs on this index */
#define KV_ERR_SERVICE_UNREACHABLE (-12)
#define KV_ERR_SERVICE_NO_REPLY (-13)

/* Results of the algorithm, file and record functions. */
#define KV_FAIL (-1)
#define KV_TZ_TOO_LITTLE_FINGER 1       /* kvGetTz256: segmentation failed or finger area below 40 % */
#define KV_TZ_POOR_FEATURES 2           /* kvGetTz256: no minutiae, or quality below 20 */
#define KV_ERR_NOT_A_RECORD (-2)        /* kvISOImageToFile: record does not start with "FIR" */

/* The message callback receives a zero-terminated 8-bit text. */
typedef void(KV_STDCALL *KvMessageCallback)(const char *text);

/* Module settings. */
KV_API int KV_STDCALL kvSetDisplayFunc(KvMessageCallback callback);
KV_API void KV_STDCALL kvSetImageWnd(void *window);
KV_API void KV_STDCALL kvSetLanguage(int language);

/* Writes exactly KV_DLL_VERSION_BYTES bytes: the version text, zero-padded. */
KV_API int KV_STDCALL kvGetDllVersion(char *text);

#ifdef __cplusplus
}
#endif

#endif /* KVOPTICAL_H */
