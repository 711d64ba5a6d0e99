/*
 * Tests a Base64 encoder and decoder that work on byte buffers with explicit lengths and
 * capacities and never write a terminator. The encoder is checked against known texts and against
 * a bit-stream reference. The tests also cover refusing short buffers and lengths whose encoded
 * size passes 32 bits, and encoding in place. For the decoder, they pin down which characters are
 * refused and that a bad length writes nothing. They also show that groups before a bad character
 * stay written, that round trips hold, and how the decoded length follows the padding.
 */
#include "records/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Copies the string's characters only, without a terminating zero.
std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Bit-stream reference: six bits at a time from the front, "=" to a multiple of four.
std::string referenceEncode(const std::vector<uint8_t>& data) {
    // Worked example for "a" (0x61): after 8 bits, (0x61 >> 2) & 0x3F = 24 gives 'Y' and leaves 2
    // bits. The leftover gives (0x61 << 4) & 0x3F = 16, which is 'Q'. Padding then makes "YQ==".
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (uint8_t b : data) {
        // bits keeps growing and older bits fall off the top. That is harmless, since at most 13
        // low bits are ever read and the mask keeps only six.
        bits = (bits << 8) | b;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += alphabet[(bits >> count) & 0x3F];
        }
    }
    if (count > 0) out += alphabet[(bits << (6 - count)) & 0x3F];
    while (out.size() % 4) out += '=';
    return out;
}

std::string encode(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> text(kv::base64EncodedLength(static_cast<uint32_t>(data.size())) + 1, 0xEE);
    const uint32_t n = kv::base64Encode(data.data(), static_cast<uint32_t>(data.size()), text.data(),
                                        static_cast<uint32_t>(text.size()) - 1);
    EXPECT_EQ(text.back(), 0xEE) << "no terminator, nothing behind the text";
    return std::string(text.begin(), text.begin() + n);
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(random());
    return v;
}

TEST(Base64Encode, KnownTexts) {
    const struct { const char* in; const char* out; } cases[] = {
        {"abc", "YWJj"}, {"a", "YQ=="}, {"ab", "YWI="}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) EXPECT_EQ(encode(bytesOf(c.in)), c.out) << c.in;
    EXPECT_EQ(encode({0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64Encode, MatchesABitStreamEncoderForEveryLengthAndEveryByteValue) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(encode(all), referenceEncode(all));
    for (uint32_t n = 0; n <= 100; ++n) {
        const auto data = randomBytes(n, n);
        ASSERT_EQ(encode(data), referenceEncode(data)) << n;
    }
}

TEST(Base64Encode, TemplateSizeAndCapacity) {
    const auto data = randomBytes(256, 7);
    std::vector<uint8_t> text(345, 0xEE);
    // 256 bytes encode to (256 + 2) / 3 * 4 = 344 characters. A capacity of 343 is refused with 0,
    // and the whole buffer must still be 0xEE.
    EXPECT_EQ(kv::base64Encode(data.data(), 256, text.data(), 343), 0u);
    EXPECT_EQ(text, std::vector<uint8_t>(345, 0xEE)) << "a short buffer is left as it was";

    EXPECT_EQ(kv::base64Encode(data.data(), 256, text.data(), 344), 344u);
    // 256 = 3 * 85 + 1, so the last group holds one byte and ends in two '='.
    EXPECT_EQ(text[342], '=');
    EXPECT_EQ(text[343], '=');
    EXPECT_EQ(text[344], 0xEE);
}

TEST(Base64Encode, EmptySourceWritesNothing) {
    uint8_t text[4] = {1, 2, 3, 4};
    const uint8_t source = 'x';
    EXPECT_EQ(kv::base64Encode(&source, 0, text, 4), 0u);
    // An empty source returns 0 even when the capacity is 0.
    EXPECT_EQ(kv::base64Encode(&source, 0, text, 0), 0u);
    EXPECT_EQ(text[0], 1);
    EXPECT_EQ(text[3], 4);
}

TEST(Base64Encode, HugeLengthsAreRefusedInsteadOfWrappingAround) {
    // ((n + 2) / 3) x 4 would wrap around in 32 bits and pass the capacity test.
    uint8_t text[8] = {};
    const uint8_t source[1] = {};
    // The length comes back wider than 32 bits: (4294967295 + 2) / 3 = 1431655765, and times 4
    // that is 5726623060.
    EXPECT_EQ(kv::base64EncodedLength(0xFFFFFFFFu), 5726623060ull);
    EXPECT_EQ(kv::base64Encode(source, 0xFFFFFFFFu, text, 8), 0u);
    // For 0xFFFFFFFE the encoded length is also 5726623060, beyond any 32-bit capacity. The source
    // is one byte, so the call must refuse before it reads the input.
    EXPECT_EQ(kv::base64Encode(source, 0xFFFFFFFEu, text, 0xFFFFFFFFu), 0u);
}

TEST(Base64Encode, InPlaceGivesTheSameTextAsASeparateBuffer) {
    for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 100u, 255u, 256u, 257u}) {
        const auto data = randomBytes(n, 100 + n);
        const std::string expected = encode(data);
        std::vector<uint8_t> buffer(expected.size() + 2, 0xEE);
        std::memcpy(buffer.data(), data.data(), n);
        ASSERT_EQ(kv::base64Encode(buffer.data(), n, buffer.data(), static_cast<uint32_t>(expected.size())),
                  expected.size());
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + expected.size()), expected) << n;
        EXPECT_EQ(buffer[expected.size()], 0xEE);
    }
}

struct DecodeResult {
    uint32_t length;
    std::vector<uint8_t> bytes;  // the whole destination, sentinels included
};

// base64Decode takes no capacity. The destination is sized by the caller and filled with 0xEE so
// that writes past the decoded bytes show.
DecodeResult decode(const std::string& text, size_t capacity = 16) {
    DecodeResult r{0, std::vector<uint8_t>(capacity, 0xEE)};
    r.length = kv::base64Decode(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                                r.bytes.data());
    return r;
}

TEST(Base64Decode, ValidTexts) {
    const struct { const char* in; const char* out; } cases[] = {
        {"YWJj", "abc"},     {"YQ==", "a"},      {"YWI=", "ab"},
        {"YQ=x", "a"},       // the fourth character is not looked at after "="
        {"YQ=\n", "a"},      // nor when it is a line break
        {"YR==", "a"},       // leftover bits are dropped unchecked
        {"YWJ=", "ab"},      // "J" leaves 2 bits over, ignored as well
        {"Zm9vYmFy", "foobar"}, {"Zm9vYg==", "foob"}, {"+/+/", "\xFB\xFF\xBF"}};
    for (const auto& c : cases) {
        const DecodeResult r = decode(c.in);
        const std::string expected = c.out;
        ASSERT_EQ(r.length, expected.size()) << c.in;
        EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + r.length), expected) << c.in;
        EXPECT_EQ(r.bytes[r.length], 0xEE) << c.in << ": nothing behind the decoded bytes";
    }
}

TEST(Base64Decode, CharactersOutsideTheAlphabetGiveZero) {
    const std::string cases[] = {
        "Y===",                   // "=" in the second place of the last group
        "YW J",                   // space
        "YWJj\nYWJ",             // line break between groups
        "YWJ\n",                 // line break in a decoded place
        "YW-j", "YW_j",           // URL-safe alphabet
        "YQ==YWJj",               // padding inside the text
        "=WJj", "Y=Jj", "YW\x80j",
        std::string("YWJ\0", 4)};
    for (const std::string& c : cases) EXPECT_EQ(decode(c).length, 0u) << c;
}

TEST(Base64Decode, BadLengthsWriteNothing) {
    // Lengths that are not a multiple of four, the empty text included, return 0 and leave all 16
    // destination bytes as they were.
    for (const char* text : {"", "Y", "YW", "YWJ", "YWJjY", "YWJjYWJ"}) {
        const DecodeResult r = decode(text);
        EXPECT_EQ(r.length, 0u) << text;
        EXPECT_EQ(r.bytes, std::vector<uint8_t>(16, 0xEE)) << text;
    }
}

TEST(Base64Decode, GroupsBeforeAnInvalidCharacterStayWritten) {
    // The first two groups decode to "abcdef" before the '*' in the third group is reached. The
    // result is 0, but those six bytes are not undone.
    DecodeResult r = decode("YWJjZGVm*mFy");
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + 6), "abcdef");
    EXPECT_EQ(r.bytes[6], 0xEE);

    for (const char* text : {"YWJj*Q==", "YWJjY*==", "YWJj*WI=", "YWJjYW*="}) {
        r = decode(text);  // invalid character in the padded last group
        EXPECT_EQ(r.length, 0u) << text;
        EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + 3), "abc") << text;
        EXPECT_EQ(r.bytes[3], 0xEE) << text;
    }
}

TEST(Base64Decode, RoundTripsEveryLength) {
    for (uint32_t n = 1; n <= 300; ++n) {
        const auto data = randomBytes(n, 1000 + n);
        const std::string text = encode(data);
        // A capacity of n + 1 leaves exactly one sentinel byte behind the decoded data.
        const DecodeResult r = decode(text, n + 1);
        ASSERT_EQ(r.length, n);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), r.bytes.begin())) << n;
        EXPECT_EQ(r.bytes[n], 0xEE);
    }
}

TEST(Base64DecodedLength, FollowsThePaddingWithoutCheckingCharacters) {
    const auto length = [](const std::string& text) {
        return kv::base64DecodedLength(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    };
    EXPECT_EQ(length(""), 0u);
    EXPECT_EQ(length("YWJjY"), 0u);
    EXPECT_EQ(length("YWJj"), 3u);
    EXPECT_EQ(length("YQ=x"), 1u);
    EXPECT_EQ(length("Y==="), 1u);  // decoding it fails; the length is what it would fill
    EXPECT_EQ(length("!!!!"), 3u);

    // A 344-character text fills 256 bytes only with two padding characters.
    std::string text(344, 'A');
    // 344 / 4 * 3 = 258. Each trailing '=' takes one byte off, whatever the other characters are.
    EXPECT_EQ(length(text), 258u);
    text[343] = '=';
    EXPECT_EQ(length(text), 257u);
    text[342] = '=';
    EXPECT_EQ(length(text), 256u);

    for (uint32_t n = 1; n <= 40; ++n) {
        const std::string encoded = encode(randomBytes(n, n));
        EXPECT_EQ(length(encoded), n);
    }
}

}  // namespace
