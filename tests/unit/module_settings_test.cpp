/*
 * Checks the library-wide settings that the exported setters write into. A fresh
 * kv::ModuleSettings holds no image window, no display function and language 1, and each setter
 * stores its argument as given, null and negative languages included. kvGetDllVersion must write a
 * non-empty text and then zeros up to KV_DLL_VERSION_BYTES, and must leave later bytes alone. The
 * setter test puts the defaults back at its end because kv::moduleSettings() keeps its values
 * after the test returns.
 */
#include "api/module_settings.h"
#include "kvoptical.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Does nothing; it exists so that a function with the callback's calling convention can be handed
// to kvSetDisplayFunc.
void KV_STDCALL ignoreMessage(const char*) {}

TEST(ModuleSettings, StartWithNoWindowNoCallbackAndLanguageOne) {
    // Read before any setter test runs in this process order-independently:
    // the defaults are those of a freshly loaded library.
    kv::ModuleSettings fresh;
    EXPECT_EQ(fresh.imageWindow.load(), nullptr);
    EXPECT_EQ(fresh.displayFunc.load(), nullptr);
    EXPECT_EQ(fresh.language.load(), 1);
}

TEST(ModuleSettings, SettersStoreTheirArgumentUnchecked) {
    int marker = 0;
    EXPECT_EQ(kvSetDisplayFunc(&ignoreMessage), 0);
    EXPECT_EQ(kv::moduleSettings().displayFunc.load(), &ignoreMessage);
    EXPECT_EQ(kvSetDisplayFunc(nullptr), 0);
    EXPECT_EQ(kv::moduleSettings().displayFunc.load(), nullptr);

    kvSetImageWnd(&marker);
    EXPECT_EQ(kv::moduleSettings().imageWindow.load(), &marker);
    kvSetImageWnd(nullptr);

    for (int language : {1, 0, -7, 2}) {
        kvSetLanguage(language);
        EXPECT_EQ(kv::moduleSettings().language.load(), language);
    }
    kvSetLanguage(1);
}

TEST(DllVersion, WritesExactly41BytesZeroPadded) {
    char buffer[64];
    // Every byte starts as 0x5A, so a byte still holding it afterwards was never written.
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(kvGetDllVersion(buffer), 0);
    const size_t textLength = std::strlen(buffer);
    ASSERT_GT(textLength, 0u);
    ASSERT_LT(textLength, size_t{KV_DLL_VERSION_BYTES});
    for (size_t i = textLength; i < KV_DLL_VERSION_BYTES; ++i) EXPECT_EQ(buffer[i], 0) << i;
    for (size_t i = KV_DLL_VERSION_BYTES; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x5A) << i;
}

}  // namespace
