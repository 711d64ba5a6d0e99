// The exports of the records and encodings: the general Base64 codec, BMP
// files, and the finger image record, captured or written as a BMP file. Each
// one forwards to routines that do not throw, so no exception can leave them.
#include "kvoptical.h"
#include "records/base64.h"
#include "records/bmp_file.h"
#include "records/finger_image_record.h"

#include <cstdint>
#include <memory>
#include <new>

static_assert(sizeof(int) == sizeof(int32_t) && sizeof(unsigned int) == sizeof(uint32_t));

extern "C" {

KV_API int KV_STDCALL kvBase64Encode(const unsigned char* source, unsigned int length, unsigned char* text,
                                     unsigned int capacity) {
    return static_cast<int>(kv::base64Encode(source, length, text, capacity));
}

KV_API int KV_STDCALL kvBase64Decode(const unsigned char* text, unsigned int length, unsigned char* bytes) {
    return static_cast<int>(kv::base64Decode(text, length, bytes));
}

KV_API int KV_STDCALL kvSaveBMP(const char* path, const unsigned char* image, int width, int height) {
    return kv::saveBmp(path, image, width, height);
}

KV_API int KV_STDCALL kvReadBMP(const char* path, unsigned char* image, int* width, int* height) {
    return kv::readBmp(path, image, width, height);
}

KV_API int KV_STDCALL kvISOImageToFile(const char* path, const unsigned char* record) {
    return kv::fingerImageRecordToFile(path, record);
}

KV_API int KV_STDCALL kvGetISOImage(int index, unsigned char* record, int timeLimitMs, int waitForLift) {
    std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[KV_IMAGE_BYTES]());
    if (!image) return KV_ERR_DEVICE;
    const int result = kvGetImage(index, image.get(), timeLimitMs, waitForLift);
    if (result != 0) return result;  // the record stays as it was
    kv::buildFingerImageRecord(image.get(), record);
    return 0;
}

}  // extern "C"
