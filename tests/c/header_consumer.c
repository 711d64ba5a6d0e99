/* A plain C program against the public header, linked the ordinary way
   (import library on Windows, shared library elsewhere): the header is valid
   C and every export resolves by its name. */
#include "kvoptical.h"
#include "kvoptical_gallery.h"

#include <stdio.h>
#include <string.h>

/* One common function-pointer type, so that exports of every signature fit in a single array. */
typedef void (*AnyFunction)(void);

int main(void) {
    /* Referenced so that linking proves they resolve. */
    AnyFunction referenced[16];
    size_t i;
    char version[KV_DLL_VERSION_BYTES];
    char algorithm[KV_ALG_VERSION_BYTES];
    unsigned char bytes[3] = {'a', 'b', 'c'};
    unsigned char text[4];
    unsigned char blank[KV_TEMPLATE_BYTES];
    KvGallery *gallery;
    unsigned int id = 0;
    int score = -1;
    memset(blank, 0, sizeof blank);
    /* Each nonzero exit code names the check that failed, so a failed run shows which export
       misbehaved. */
    if (kvGetDllVersion(version) != 0 || kvGetAlgVersion(algorithm) != 0) return 1;
    if (kvSetDisplayFunc(NULL) != 0) return 2;
    kvSetImageWnd(NULL);
    kvSetLanguage(1);
    /* Three bytes encode to exactly four Base64 characters, and decoding those must give three
       bytes back. */
    if (kvBase64Encode(bytes, 3, text, 4) != 4 || memcmp(text, "YWJj", 4) != 0) return 3;
    if (kvBase64Decode(text, 4, bytes) != 3) return 4;
    if (kvFingerMatch256(blank, blank, 0) != KV_FAIL) return 5;
    /* A gallery on this thread alone. */
    gallery = kvGalleryCreate(1);
    if (gallery == NULL) return 7;
    /* Adding the all-zero template must fail; once its first byte is set to 3, the add must
       succeed. */
    if (kvGalleryAdd(gallery, 1, blank) != KV_FAIL) return 8;
    blank[0] = 3;
    if (kvGalleryAdd(gallery, 1, blank) != 0 || kvGalleryCount(gallery) != 1) return 9;
    /* The test expects one hit, with id 1 and score 0, for the template that was just added. */
    if (kvGalleryIdentify(gallery, blank, 0, 1, &id, &score) != 1 || id != 1 || score != 0) return 10;
    if (kvGalleryRemove(gallery, 1) != 0) return 11;
    kvGalleryDestroy(gallery);
    memset(blank, 0, sizeof blank);
    referenced[0] = (AnyFunction)kvSaveBMP;
    referenced[1] = (AnyFunction)kvReadBMP;
    referenced[2] = (AnyFunction)kvISOImageToFile;
    referenced[3] = (AnyFunction)kvGetTz256;
    referenced[4] = (AnyFunction)kvGetTzBase64;
    referenced[5] = (AnyFunction)kvGetMB256;
    referenced[6] = (AnyFunction)kvGetMBBase64;
    referenced[7] = (AnyFunction)kvFingerMatchBase64;
    referenced[8] = (AnyFunction)kvGetDeviceNum;
    referenced[9] = (AnyFunction)kvGetImage;
    referenced[10] = (AnyFunction)kvCancelGetImage;
    referenced[11] = (AnyFunction)kvGetDeviceVersion;
    referenced[12] = (AnyFunction)kvGetDeviceSerial;
    referenced[13] = (AnyFunction)kvGetDeviceLogo;
    referenced[14] = (AnyFunction)kvGetISOImage;
    referenced[15] = (AnyFunction)kvGalleryAddBase64;
    /* Taking each address makes the linker resolve that export; a null entry would mean one did
       not resolve. */
    for (i = 0; i < sizeof referenced / sizeof referenced[0]; ++i)
        if (referenced[i] == NULL) return 6;
    /* The version text is printed so a run shows which library was loaded. */
    printf("%s\n", version);
    return 0;
}
