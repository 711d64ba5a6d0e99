// The library as an application sees it: loaded at run time, exports found by
// their plain names and called through standard-call function pointers.
#include "kvoptical.h"
#include "support/fake_service.h"
#include "support/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using GetDllVersionFn = int(KV_STDCALL*)(char*);
using SetDisplayFuncFn = int(KV_STDCALL*)(KvMessageCallback);
using SetImageWndFn = void(KV_STDCALL*)(void*);
using SetLanguageFn = void(KV_STDCALL*)(int);

TEST(LibraryLoading, FrameExportsAreFoundByPlainNameAndWork) {
    kvtest::SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << KV_SHARED_LIBRARY_PATH;

    // Each export is found by its undecorated name and called through a KV_STDCALL pointer with
    // the signature given by the aliases above.
    auto getDllVersion = library.function<GetDllVersionFn>("kvGetDllVersion");
    auto setDisplayFunc = library.function<SetDisplayFuncFn>("kvSetDisplayFunc");
    auto setImageWnd = library.function<SetImageWndFn>("kvSetImageWnd");
    auto setLanguage = library.function<SetLanguageFn>("kvSetLanguage");
    ASSERT_NE(getDllVersion, nullptr);
    ASSERT_NE(setDisplayFunc, nullptr);
    ASSERT_NE(setImageWnd, nullptr);
    ASSERT_NE(setLanguage, nullptr);

    char text[48];
    // Filling with 0x7F shows how far the call writes: the terminator must sit at
    // KV_DLL_VERSION_BYTES - 1, and the byte after it must stay untouched.
    std::memset(text, 0x7F, sizeof text);
    EXPECT_EQ(getDllVersion(text), 0);
    EXPECT_EQ(text[KV_DLL_VERSION_BYTES - 1], 0);
    EXPECT_EQ(text[KV_DLL_VERSION_BYTES], 0x7F);

    // A null display callback is accepted and returns 0. The other three calls return nothing, so
    // they are only run.
    EXPECT_EQ(setDisplayFunc(nullptr), 0);
    setImageWnd(nullptr);
    setLanguage(2);
    setLanguage(1);
}

// The shipped library on a computer without a sensor (Wine has none; the
// native library's simulated computer has no disks).
TEST(LibraryLoading, DeviceExportsWithoutASensor) {
    kvtest::SharedLibrary library;
    ASSERT_TRUE(library.loaded());
    auto getDeviceNum = library.function<int(KV_STDCALL*)(int*)>("kvGetDeviceNum");
    auto getImage = library.function<int(KV_STDCALL*)(int, unsigned char*, int, int)>("kvGetImage");
    auto cancelGetImage = library.function<void(KV_STDCALL*)(int)>("kvCancelGetImage");
    auto getDeviceSerial = library.function<int(KV_STDCALL*)(int, unsigned char*)>("kvGetDeviceSerial");
    auto getDeviceVersion = library.function<int(KV_STDCALL*)(int, unsigned char*)>("kvGetDeviceVersion");
    auto getDeviceLogo = library.function<int(KV_STDCALL*)(int, unsigned char*)>("kvGetDeviceLogo");
    auto getIsoImage = library.function<int(KV_STDCALL*)(int, unsigned char*, int, int)>("kvGetISOImage");
    ASSERT_TRUE(getDeviceNum && getImage && cancelGetImage && getDeviceSerial && getDeviceVersion && getDeviceLogo &&
                getIsoImage);
    EXPECT_EQ(library.symbol("kvSimReset"), nullptr) << "the scripting interface is not shipped";

    // No sensor and no capture service: every direct failure asks the
    // service, which cannot be reached.
    kvtest::ServiceEndpointSandbox noService;
    // The sentinel -7 shows that a failed count leaves the output untouched.
    int count = -7;
    EXPECT_EQ(getDeviceNum(&count), KV_ERR_SERVICE_UNREACHABLE);
    EXPECT_EQ(count, -7);

    std::vector<unsigned char> image(KV_IMAGE_BYTES);
    // This pattern changes every 256 bytes, so comparing against the saved copy exposes any write
    // to the buffer.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i / 256);
    const std::vector<unsigned char> original = image;
    // Index 16 is rejected before any route is tried. Index 15 passes the index check and fails
    // only because no service answers.
    EXPECT_EQ(getImage(16, image.data(), 0, 0), KV_ERR_BAD_INDEX);
    EXPECT_EQ(image, original);
    EXPECT_EQ(getImage(15, image.data(), 0, 0), KV_ERR_SERVICE_UNREACHABLE);
    EXPECT_EQ(image, original) << "the buffer is turned after each route";
    // Cancelling a valid index and an out-of-range index must both return without failing.
    cancelGetImage(15);
    cancelGetImage(16);

    unsigned char info[24];
    std::memset(info, 0xEE, sizeof info);
    // The serial query reports an out-of-range index as KV_ERR_DEVICE, not KV_ERR_BAD_INDEX.
    EXPECT_EQ(getDeviceSerial(16, info), KV_ERR_DEVICE);
    EXPECT_EQ(getDeviceVersion(0, info), KV_ERR_SERVICE_UNREACHABLE);
    EXPECT_EQ(getDeviceLogo(0, info), KV_ERR_SERVICE_UNREACHABLE);
    // None of the three failing queries may write into the 0xEE-filled buffer.
    for (unsigned char byte : info) EXPECT_EQ(byte, 0xEE);

    std::vector<unsigned char> record(KV_ISO_RECORD_BYTES, 0xEE);
    // A failed ISO request must leave the whole record buffer at its 0xEE fill.
    EXPECT_EQ(getIsoImage(15, record.data(), 0, 0), KV_ERR_SERVICE_UNREACHABLE);
    EXPECT_EQ(record, std::vector<unsigned char>(KV_ISO_RECORD_BYTES, 0xEE));
}

TEST(LibraryLoading, DecoratedNamesAreNotExported) {
    kvtest::SharedLibrary library;
    ASSERT_TRUE(library.loaded());
    // Both standard-call decorated forms of the name, with and without the leading underscore,
    // must be absent.
    EXPECT_EQ(library.symbol("_kvGetDllVersion@4"), nullptr);
    EXPECT_EQ(library.symbol("kvGetDllVersion@4"), nullptr);
}

}  // namespace
