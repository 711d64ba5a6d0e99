/* A program for Microsoft's linker that takes every export of the headers:
   linked with the SDK's kvoptical.lib, it must import each one from
   kvoptical.dll under its plain name. No C runtime: only the header. */
#include "kvoptical.h"
#include "kvoptical_gallery.h"

typedef void (*AnyFunction)(void);

static const AnyFunction kExports[] = {
    (AnyFunction)kvGetDllVersion,  (AnyFunction)kvGetDeviceNum,      (AnyFunction)kvGetImage,
    (AnyFunction)kvCancelGetImage, (AnyFunction)kvGetDeviceVersion,  (AnyFunction)kvGetDeviceSerial,
    (AnyFunction)kvGetDeviceLogo,  (AnyFunction)kvSetDisplayFunc,    (AnyFunction)kvSetImageWnd,
    (AnyFunction)kvSetLanguage,    (AnyFunction)kvBase64Encode,      (AnyFunction)kvBase64Decode,
    (AnyFunction)kvSaveBMP,        (AnyFunction)kvReadBMP,           (AnyFunction)kvISOImageToFile,
    (AnyFunction)kvGetISOImage,    (AnyFunction)kvGetTz256,          (AnyFunction)kvGetTzBase64,
    (AnyFunction)kvGetMB256,       (AnyFunction)kvGetMBBase64,       (AnyFunction)kvFingerMatch256,
    (AnyFunction)kvFingerMatchBase64, (AnyFunction)kvGetAlgVersion,
    (AnyFunction)kvGalleryCreate,  (AnyFunction)kvGalleryAdd,        (AnyFunction)kvGalleryAddBase64,
    (AnyFunction)kvGalleryRemove,  (AnyFunction)kvGalleryIdentify,   (AnyFunction)kvGalleryCount,
    (AnyFunction)kvGalleryDestroy,
};

int __stdcall start(void) {
    int count = 0;
    unsigned i;
    /* A direct call as well, so the decorated name of a call binds too. */
    if (kvGetDeviceNum(&count) != 0) return -1;
    for (i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) count += kExports[i] != 0;
    return count;
}
