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
#define KV_ERR_SERVICE_BAD_REQUEST (-14) /* the capture service did not understand the request */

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

/* The sensor. Device indexes 0 to 15 name the sensors in the order the
   system lists its disks at the moment of each call. Every call finds and
   opens the sensor afresh and closes it before it returns. When no sensor
   can be reached directly (none attached, or another program owns it), the
   call is forwarded to the capture service over its local pipe and the
   service's answer is returned: then also KV_ERR_SERVICE_UNREACHABLE,
   KV_ERR_SERVICE_NO_REPLY or KV_ERR_SERVICE_BAD_REQUEST. A capture forwarded
   to the service clears the message callback (set it again before each
   capture). */

/* Stores the number of sensors found (attached here, else the capture
   service's) and returns 0; otherwise the count is untouched and the
   service's failure is returned. */
KV_API int KV_STDCALL kvGetDeviceNum(int *count);

/* Captures one fingerprint image (KV_IMAGE_BYTES) from the sensor at index:
   frames every 50 ms until a finger is seen. timeLimitMs 0 waits without
   limit; a nonzero waitForLift then prompts through the message callback and
   waits until the finger is lifted. The image is drawn into the window set
   with kvSetImageWnd. Returns 0; KV_ERR_DEVICE, KV_ERR_CANCELLED,
   KV_ERR_TIMEOUT (no finger, or the finger not lifted, in time; image holds
   the good frame in the second case), KV_ERR_LIFT_READ, KV_ERR_BAD_INDEX
   (nothing touched), KV_ERR_BUSY (a capture already runs on the index, in
   this or another process) or a capture service code. */
KV_API int KV_STDCALL kvGetImage(int index, unsigned char *image, int timeLimitMs, int waitForLift);

/* Asks the capture running on index, in this or another process or in the
   capture service, to stop (it returns KV_ERR_CANCELLED) and waits up to a
   second for it to end. */
KV_API void KV_STDCALL kvCancelGetImage(int index);

/* The sensor's 20 version bytes, the 8 bytes of its serial number and the 24
   bytes of its logo. 0; -1 for an index outside 0 to 15 or no sensor; -2 the
   sensor did not reply; -3 it replied to another command; -4 it reported a
   failure; or a capture service code. The buffer is written only on 0. */
KV_API int KV_STDCALL kvGetDeviceVersion(int index, unsigned char *version);
KV_API int KV_STDCALL kvGetDeviceSerial(int index, unsigned char *serial);
KV_API int KV_STDCALL kvGetDeviceLogo(int index, unsigned char *logo);

/* Base64 (RFC 4648: A-Z a-z 0-9 + /, "=" padding) without line breaks,
   whitespace or terminating zero. */

/* Encodes length bytes into ((length + 2) / 3) * 4 characters and returns that
   count, or 0 (writing nothing) when capacity is smaller. text may be the
   source buffer itself when that holds the encoded length. */
KV_API int KV_STDCALL kvBase64Encode(const unsigned char *source, unsigned int length, unsigned char *text,
                                     unsigned int capacity);

/* Decodes length characters (a nonzero multiple of 4) into bytes, which holds
   (length / 4) * 3 minus the padding. Returns the number of bytes written, or
   0 for invalid input (groups before an invalid character stay written). */
KV_API int KV_STDCALL kvBase64Decode(const unsigned char *text, unsigned int length, unsigned char *bytes);

/* BMP files: 8-bit grey palette, pixels from offset 1078, bottom row first,
   rows of exactly width bytes. */

/* Writes width x height bytes of image (rows from the top). Returns 0, or -1
   when the file cannot be created. */
KV_API int KV_STDCALL kvSaveBMP(const char *path, const unsigned char *image, int width, int height);

/* Reads a file written by kvSaveBMP into image (at most KV_IMAGE_BYTES) and
   stores its width and height. Returns 0; -1, with image, width and height
   untouched, when the file cannot be opened or its pixels would not fit
   KV_IMAGE_BYTES (positive height with a negative width, or width x height
   above KV_IMAGE_BYTES). A negative height or a width of 0 is stored and no
   pixels are read. */
KV_API int KV_STDCALL kvReadBMP(const char *path, unsigned char *image, int *width, int *height);

/* Writes the image of a finger image record (KV_ISO_RECORD_BYTES) as a BMP
   file, with the width and height of its header. Returns the kvSaveBMP
   result; KV_ERR_NOT_A_RECORD (no file) when the record does not start with
   "FIR"; -1 (no file) when the header's width x height exceeds KV_IMAGE_BYTES.
   The record's authentication code is not checked. */
KV_API int KV_STDCALL kvISOImageToFile(const char *path, const unsigned char *record);

/* Captures an image as kvGetImage does and writes it as a finger image
   record (KV_ISO_RECORD_BYTES): the 46-byte header (500 ppi, 256 x 304), the
   image and the 8-byte authentication code. Returns 0, or the nonzero result
   of the capture with the record untouched. */
KV_API int KV_STDCALL kvGetISOImage(int index, unsigned char *record, int timeLimitMs, int waitForLift);

/* The fingerprint algorithm. None of these touches the sensor. Templates
   (feature "Tz" or enrolment "MB") are 256 bytes; their text form is exactly
   344 Base64 characters without a terminating zero. */

/* Extracts the feature template of a captured image (KV_IMAGE_BYTES).
   0 success; 1 too little finger; 2 no usable minutiae (also when working
   memory cannot be had). On 1 and 2 the template is all zero. */
KV_API int KV_STDCALL kvGetTz256(const unsigned char *image, unsigned char *featureTemplate);

/* The same as 344 characters of Base64 text. 0 success, -1 any failure
   (the text buffer is then untouched). */
KV_API int KV_STDCALL kvGetTzBase64(const unsigned char *image, char *featureText);

/* Builds the enrolment template from three feature templates of one finger:
   first with second, then that result with third. 0 success; -1 failure,
   with the output all zero. */
KV_API int KV_STDCALL kvGetMB256(const unsigned char *first, const unsigned char *second,
                                 const unsigned char *third, unsigned char *enrolmentTemplate);

/* The same on 344-character texts. -1 also when a text is not the Base64 of
   exactly 256 bytes; the output text is untouched on any failure. */
KV_API int KV_STDCALL kvGetMBBase64(const char *firstText, const char *secondText, const char *thirdText,
                                    char *enrolmentText);

/* 0 when the two templates come from the same finger, -1 when not. The third
   argument is accepted and not used. */
KV_API int KV_STDCALL kvFingerMatch256(const unsigned char *enrolledTemplate, const unsigned char *featureTemplate,
                                       int unused);

/* The same on 344-character texts; -1 also for a text that is not the Base64
   of exactly 256 bytes. */
KV_API int KV_STDCALL kvFingerMatchBase64(const char *enrolledText, const char *featureText, int unused);

/* Writes all KV_ALG_VERSION_BYTES bytes: the algorithm's version text in
   bytes 0 to 55, zeros from byte 56 on. Returns 0. */
KV_API int KV_STDCALL kvGetAlgVersion(char *version);

#ifdef __cplusplus
}
#endif

#endif /* KVOPTICAL_H */
