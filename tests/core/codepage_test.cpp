// UTF-8 <-> CP949: the bytes every peer and LOG.TXT depend on.

#include "core/codepage.h"

#include <gtest/gtest.h>

#include <string>

#include "core_test_support.h"

namespace tolvane {
namespace {

using testing::Bytes;
using testing::Hex;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

struct EncodeCase {
    const char* name;
    std::string utf8;
    std::string ansi;
};

TEST(CodepageTest, EncodesToCp949Bytes) {
    const EncodeCase cases[] = {
        {"ascii unchanged", "REQ LOGIN bee", "REQ LOGIN bee"},
        {"hangul", "안녕", Bytes("BE C8 B3 E7")},
        {"hangul mixed with ascii", "a홍길동 b", Bytes("61 C8 AB B1 E6 B5 BF 20 62")},
        // glibc's CP949 holds the euro sign, as Windows code page 949 does.
        {"euro sign is mappable", "€", Bytes("A2 E6")},
        {"emoji becomes one question mark", "a😀b", "a?b"},
        {"no-break space is not in CP949", "\xC2\xA0", "?"},
        {"invalid utf-8 byte", "a\xFFz", "a?z"},
        {"stray continuation byte", "a\x80z", "a?z"},
        {"utf-8 sequence cut off at the end", "a\xEC\x95", "a?"},
        {"control characters pass", "a\r\n\tb", "a\r\n\tb"},
        {"embedded nul passes", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(ToAnsi(c.utf8)), Hex(c.ansi));
    }
}

TEST(CodepageTest, DecodesCp949AndReplacesInvalidBytes) {
    const EncodeCase cases[] = {
        {"hangul", "안녕", Bytes("BE C8 B3 E7")},
        {"0xFF is never valid", "a" + kReplacement + "b",
         "a\xFF"
         "b"},
        {"0x80 is never valid", kReplacement, "\x80"},
        {"lone lead byte at the end", "ab" + kReplacement, "ab\xBE"},
        // The lead byte alone is replaced; the following ASCII byte survives.
        {"lead byte before an invalid trail byte", kReplacement + " x", "\x81 x"},
        {"two bad bytes give two replacements", kReplacement + kReplacement, "\xFF\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FromAnsi(c.ansi), c.utf8);
    }
}

TEST(CodepageTest, RoundTripsKoreanAndAsciiText) {
    const std::string texts[] = {"", "bee", "별명 Hong 길동!", "무명", "가\r\n나\t다"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FromAnsi(ToAnsi(text)), text);
    }
}

// The converter works through a fixed buffer; texts far longer than it must
// come through whole, with replacements landing where they belong.
TEST(CodepageTest, LongTextsCrossTheConversionBufferIntact) {
    std::string utf8;
    for (int i = 0; i < 3000; ++i) utf8 += (i % 700 == 699) ? "😀" : "한";
    std::string ansi = ToAnsi(utf8);
    ASSERT_EQ(ansi.size(), 3000u * 2 - 4);  // four emoji became one byte each
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += (i % 700 == 699) ? "?" : "한";
    EXPECT_EQ(FromAnsi(ansi), expected);

    std::string bad = std::string(1023, 'x') + "\xFF" + std::string(1500, 'y') + "\xB0\xA1";
    EXPECT_EQ(FromAnsi(bad), std::string(1023, 'x') + kReplacement + std::string(1500, 'y') + "가");
}

TEST(CodepageTest, CountsAndCutsByCharactersNotBytes) {
    struct Case {
        std::string text;
        size_t count;
        size_t left;
        std::string leftText;
    };
    const Case cases[] = {
        {"", 0, 5, ""},           {"abc", 3, 2, "ab"},          {"abc", 3, 0, ""},
        {"abc", 3, 10, "abc"},    {"안녕하세요", 5, 2, "안녕"}, {"a😀b", 3, 2, "a😀"},
        {"가\r\n", 3, 2, "가\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CharCount(c.text), c.count);
        EXPECT_EQ(LeftChars(c.text, c.left), c.leftText);
    }
}

}  // namespace
}  // namespace tolvane
