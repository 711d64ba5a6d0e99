// The library as an application sees it: loaded at run time, exports found by
// their plain names and called through standard-call function pointers.
#include "kvoptical.h"
#include "support/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using GetDllVersionFn = int(KV_STDCALL*)(char*);
using SetDisplayFuncFn = int(KV_STDCALL*)(KvMessageCallback);
using SetImageWndFn = void(KV_STDCALL*)(void*);
using SetLanguageFn = void(KV_STDCALL*)(int);

TEST(LibraryLoading, FrameExportsAreFoundByPlainNameAndWork) {
    kvtest::SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << KV_SHARED_LIBRARY_PATH;

    auto getDllVersion = library.function<GetDllVersionFn>("kvGetDllVersion");
    auto setDisplayFunc = library.function<SetDisplayFuncFn>("kvSetDisplayFunc");
    auto setImageWnd = library.function<SetImageWndFn>("kvSetImageWnd");
    auto setLanguage = library.function<SetLanguageFn>("kvSetLanguage");
    ASSERT_NE(getDllVersion, nullptr);
    ASSERT_NE(setDisplayFunc, nullptr);
    ASSERT_NE(setImageWnd, nullptr);
    ASSERT_NE(setLanguage, nullptr);

    char text[48];
    std::memset(text, 0x7F, sizeof text);
    EXPECT_EQ(getDllVersion(text), 0);
    EXPECT_EQ(text[KV_DLL_VERSION_BYTES - 1], 0);
    EXPECT_EQ(text[KV_DLL_VERSION_BYTES], 0x7F);

    EXPECT_EQ(setDisplayFunc(nullptr), 0);
    setImageWnd(nullptr);
    setLanguage(2);
    setLanguage(1);
}

TEST(LibraryLoading, DecoratedNamesAreNotExported) {
    kvtest::SharedLibrary library;
    ASSERT_TRUE(library.loaded());
    EXPECT_EQ(library.symbol("_kvGetDllVersion@4"), nullptr);
    EXPECT_EQ(library.symbol("kvGetDllVersion@4"), nullptr);
}

}  // namespace
