// The text forms kvfp reads and writes templates in: 512 hexadecimal digits
// and the library's 344-character Base64 text.
#include "template_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kvfp {
namespace {

TemplateBytes sampleTemplate() {
    TemplateBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return bytes;
}

TEST(TemplateTextTest, BothFormsGiveBackTheBytes) {
    const TemplateBytes bytes = sampleTemplate();
    const std::string hex = templateToHex(bytes);
    ASSERT_EQ(hex.size(), 512u);
    EXPECT_EQ(templateFromHex(hex), bytes);

    const std::string text = templateToBase64(bytes);
    ASSERT_EQ(text.size(), 344u);
    EXPECT_EQ(text.substr(342), "==");
    EXPECT_EQ(templateFromBase64(text), bytes);
}

TEST(TemplateTextTest, RefusesTextsThatAreNotOneTemplate) {
    const TemplateBytes bytes = sampleTemplate();
    const std::string text = templateToBase64(bytes);

    // 344 characters without padding would be 258 bytes: refused before any
    // byte is written, as the library's template texts are.
    std::string unpadded = text;
    unpadded[342] = 'A';
    unpadded[343] = 'A';
    EXPECT_FALSE(templateFromBase64(unpadded));
    std::string onePad = text;
    onePad[342] = 'A';
    EXPECT_FALSE(templateFromBase64(onePad));

    std::string badCharacter = text;
    badCharacter[100] = '-';
    EXPECT_FALSE(templateFromBase64(badCharacter));
    EXPECT_FALSE(templateFromBase64(text.substr(0, 340)));

    std::string hex = templateToHex(bytes);
    EXPECT_FALSE(templateFromHex(hex.substr(0, 510)));
    hex[7] = 'g';
    EXPECT_FALSE(templateFromHex(hex));
}

}  // namespace
}  // namespace kvfp
