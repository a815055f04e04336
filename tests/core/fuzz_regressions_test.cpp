// Inputs with which the fuzz targets (fuzz/) broke an invariant, kept as
// plain tests so that each fault stays fixed.

#include <gtest/gtest.h>

#include <string>

#include "core/codepage.h"
#include "core/datagram.h"
#include "core/downfolder.h"
#include "core_test_support.h"

namespace tolvane {
namespace {

using testing::Hex;
using testing::WithChecksum;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// A well-formed two-byte code that the system's CP949 tables do not know
// (newer Windows copies map it to U+327E); glibc steps over it before it
// reports it.
const std::string kUnknownCode = "\xA2\xE8";

// fuzz_codepage found that the byte after such a code was decoded as a
// replacement character instead of itself (its input 00 00 00 BE D6 E8 E8
// E8 E8 E8 E8, A2 eleven times, E8 00 00 00 E8 lost a NUL), and that a text
// ending in the code was read past its end (A2 E8 alone: AddressSanitizer,
// negative-size-param in iconv). The code is one U+FFFD; whatever follows
// decodes as it would on its own.
TEST(FuzzRegressionsTest, UnknownTwoByteCodeIsOneReplacementCharacter) {
    struct Case {
        const char* name;
        std::string after;
    };
    const Case cases[] = {
        {"nothing: the code ends the text", ""}, {"letters", "Az"}, {"NUL", std::string("\0x", 2)},
        {"line break", "\r\nnext line"},         {"slash", "/x"},   {"Hangul", "\xB0\xA1"},  // 가
        {"twice", kUnknownCode + "!"},  // each code once, then the '!'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(FromAnsi(kUnknownCode + c.after)), Hex(kReplacement + FromAnsi(c.after)));
        // The same far into a text, past the converter's buffer.
        std::string before(1500, 'y');
        EXPECT_EQ(Hex(FromAnsi(before + kUnknownCode + c.after)),
                  Hex(before + kReplacement + FromAnsi(c.after)));
    }
}

// Any peer could send the code: a chat line ending in it was decoded from
// past the end of the line, one with a '!' after it (which asks for the main
// window) lost the '!', and a received file lost the dot of its extension.
TEST(FuzzRegressionsTest, UnknownTwoByteCodeFromTheNetwork) {
    Datagram end = ParseDatagram(WithChecksum("REQ CHAT " + kUnknownCode));
    ASSERT_EQ(end.kind, DatagramKind::Chat);
    EXPECT_EQ(Hex(end.text), Hex(kReplacement));

    Datagram chat = ParseDatagram(WithChecksum("REQ CHAT " + kUnknownCode + "!hi"));
    ASSERT_EQ(chat.kind, DatagramKind::Chat);
    EXPECT_EQ(chat.text, kReplacement + "!hi");

    // "보고서" + the code + ".txt"
    EXPECT_EQ(LocalFileName("\xBA\xB8\xB0\xED\xBC\xAD" + kUnknownCode + ".txt"),
              "보고서" + kReplacement + ".txt");
}

// fuzz_codepage found a character that encodes to nothing: the C library
// drops tag characters (U+E0000-U+E007F) instead of reporting them, so
// they are not '?' like every other character CP949 lacks. They are
// invisible and only qualify the character before them, so dropping them is
// kept: a region's flag emoji reaches a peer as one '?'. The characters
// around them, and the first character past the block, are untouched.
TEST(FuzzRegressionsTest, TagCharactersAreDroppedOnTheWay) {
    const std::string flag = "\xF0\x9F\x8F\xB4";  // U+1F3F4, the black flag
    const std::string scotland = "\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3"
                                 "\xF3\xA0\x81\xA3\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF";
    const std::string ga = "\xEA\xB0\x80", ganAnsi = "\xB0\xA1";  // 가
    struct Case {
        const char* name;
        std::string utf8, ansi;
    };
    const Case cases[] = {
        {"a flag and its tags", flag + scotland + " go", "? go"},
        {"the first and last tag alone", "\xF3\xA0\x80\x80\xF3\xA0\x81\xBF", ""},
        {"a tag between Hangul", ga + "\xF3\xA0\x81\x81" + ga, ganAnsi + ganAnsi},
        {"past the block: U+E0100 is a character CP949 lacks", "\xF3\xA0\x84\x80", "?"},
        {"beyond the converter's buffer", std::string(1500, 'y') + scotland + "!",
         std::string(1500, 'y') + "!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(ToAnsi(c.utf8)), Hex(c.ansi));
    }
}

}  // namespace
}  // namespace tolvane
