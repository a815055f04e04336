// The five UDP commands: exact bytes out, classification in.

#include "core/datagram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/codepage.h"
#include "core_test_support.h"

namespace tolvane {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::WithChecksum;

// Every datagram is the keyword pair, a blank, the field, a blank, then the checksum suffix. That
// is why a login request with no nickname shows two blanks before " [".
TEST(DatagramTest, BuildersProduceTheExactWireBytes) {
    struct Case {
        const char* name;
        std::string datagram;
        std::string expected;
    };
    // The memo field is a 12-digit zero-padded count of the CP949 bytes after line breaks are
    // turned into CR LF. For "가\nb" the count is 2+2+1 = 5.
    const Case cases[] = {
        {"login request with a Hangul nickname in CP949", MakeLoginRequest("홍길동"),
         Bytes("52 45 51 20 4C 4F 47 49 4E 20 C8 AB B1 E6 B5 BF 20 5B 45 30 5D")},
        {"login request without a nickname", MakeLoginRequest(""),
         Bytes("52 45 51 20 4C 4F 47 49 4E 20 20 5B 35 45 5D")},
        {"login acknowledgement", MakeLoginAck("bee"),
         Bytes("41 43 4B 20 4C 4F 47 49 4E 20 62 65 65 20 5B 34 42 5D")},
        {"logout", MakeLogout("bee"),
         Bytes("52 45 51 20 4C 4F 47 4F 55 54 20 62 65 65 20 5B 44 31 5D")},
        {"chat line", MakeChat("hi"), Bytes("52 45 51 20 43 48 41 54 20 68 69 20 5B 45 36 5D")},
        // The count is of CP949 bytes: 가 is two bytes, the line break CR LF two more.
        {"memo counts CP949 bytes and CR LF", MakeMemo("가\nb"),
         Bytes("52 45 51 20 4D 45 4D 4F 20 30 30 30 30 30 30 30 30 30 30 30 35 20"
               " B0 A1 0D 0A 62 20 5B 37 41 5D")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(c.datagram), Hex(c.expected));
    }
}

// A lone LF and a lone CR each become CR LF, and an existing CR LF stays one break. LF followed by
// CR is two breaks, not one.
TEST(DatagramTest, MemoPutsEveryKindOfLineBreakOnTheWireAsCrLf) {
    struct Case {
        std::string text;
        std::string wireText;
    };
    const Case cases[] = {
        {"a\nb", "a\r\nb"},       {"a\r\nb", "a\r\nb"},       {"a\rb", "a\r\nb"},
        {"a\n\rb", "a\r\n\r\nb"}, {"a\r\n\r\n", "a\r\n\r\n"}, {"\n", "\r\n"},
        {"no break", "no break"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.text));
        EXPECT_EQ(ToCrLf(c.text), c.wireText);
        char count[16];
        // The count is taken from the converted text. For example, "a\nb" becomes "a\r\nb", giving
        // 000000000004. These texts are ASCII, so their UTF-8 size equals their CP949 byte count.
        std::snprintf(count, sizeof count, "%012zu", c.wireText.size());
        EXPECT_EQ(MakeMemo(c.text),
                  WithChecksum("REQ MEMO " + std::string(count) + " " + c.wireText));
    }
}

// The defaults of no request flag and empty nick and text let short cases name only the kind.
struct ParseCase {
    const char* name;
    std::string datagram;
    DatagramKind kind;
    bool isRequest = false;
    std::string nick = "";
    std::string text = "";
};

// Texts below are encoded and given a correct suffix unless stated otherwise.
std::string Intact(const std::string& utf8) { return WithChecksum(ToAnsi(utf8)); }

// An empty datagram is Empty, and a failed check is Damaged before any keyword is looked at. LOGIN
// is matched at bytes 4 to 8 whatever bytes 0 to 2 hold, and isRequest is set only for an exact
// "REQ". The nickname starts at byte 10. LOGOUT is matched the same way but never sets isRequest.
// Memo text starts at byte 22, which is 9 keyword bytes, 12 digits and a blank, and its count is
// ignored. CHAT needs exactly "REQ CHAT " with its blank, and its text stops at a NUL.
TEST(DatagramTest, ParseClassifiesByKeywordInOrder) {
    const ParseCase cases[] = {
        {"no bytes", "", DatagramKind::Empty},
        {"one byte", "a", DatagramKind::Damaged},
        {"four bytes", " [FF", DatagramKind::Damaged},
        {"wrong check digits", "REQ CHAT hi [00]", DatagramKind::Damaged},
        {"request login", Intact("REQ LOGIN bee"), DatagramKind::Login, true, "bee"},
        {"acknowledged login", Intact("ACK LOGIN bee"), DatagramKind::Login, false, "bee"},
        {"login behind other bytes 0-2 carries no reply flag", Intact("XYZ LOGIN bee"),
         DatagramKind::Login, false, "bee"},
        {"lower-case req is not a request", Intact("req LOGIN bee"), DatagramKind::Login, false,
         "bee"},
        {"two-word nickname keeps its space", Intact("REQ LOGIN Kim Chulsoo"), DatagramKind::Login,
         true, "Kim Chulsoo"},
        {"Hangul nickname decoded", Intact("ACK LOGIN 홍길동"), DatagramKind::Login, false,
         "홍길동"},
        {"login of exactly 10 bytes: empty nickname", Intact("REQ LOGIN "), DatagramKind::Login,
         true, ""},
        {"login of 9 bytes: empty nickname", Intact("REQ LOGIN"), DatagramKind::Login, true, ""},
        {"8 bytes cannot hold LOGIN", Intact("REQ LOGI"), DatagramKind::Unknown},
        {"request logout", Intact("REQ LOGOUT bee"), DatagramKind::Logout, false, "bee"},
        {"logout behind ACK is still a logout", Intact("ACK LOGOUT bee"), DatagramKind::Logout,
         false, "bee"},
        {"logout of 10 bytes", Intact("REQ LOGOUT"), DatagramKind::Logout},
        {"memo", Intact("REQ MEMO 000000000003 abc"), DatagramKind::Memo, false, "", "abc"},
        {"memo byte count is not compared", Intact("REQ MEMO 000000000099 abc"), DatagramKind::Memo,
         false, "", "abc"},
        {"memo line breaks from peers become CR LF", Intact("REQ MEMO 000000000006 a\nb\rc"),
         DatagramKind::Memo, false, "", "a\r\nb\r\nc"},
        {"memo of exactly 22 bytes: empty text", Intact("REQ MEMO 000000000000 "),
         DatagramKind::Memo},
        {"memo too short to reach its text", Intact("REQ MEMO 0000"), DatagramKind::Memo},
        {"chat", Intact("REQ CHAT hello there"), DatagramKind::Chat, false, "", "hello there"},
        {"chat in Hangul", Intact("REQ CHAT 안녕"), DatagramKind::Chat, false, "", "안녕"},
        {"empty chat line", Intact("REQ CHAT "), DatagramKind::Chat},
        {"chat line ends at an embedded NUL", WithChecksum(std::string("REQ CHAT ab\0cd", 14)),
         DatagramKind::Chat, false, "", "ab"},
        {"chat without its trailing blank", Intact("REQ CHAT"), DatagramKind::Unknown},
        {"keywords are case-sensitive", Intact("req chat hi"), DatagramKind::Unknown},
        {"ACK CHAT is unknown", Intact("ACK CHAT hi"), DatagramKind::Unknown},
        {"empty text", Intact(""), DatagramKind::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Datagram d = ParseDatagram(c.datagram);
        EXPECT_EQ(d.kind, c.kind);
        // The length is the full received size, suffix included, for every kind, even Empty and
        // Damaged.
        EXPECT_EQ(d.length, c.datagram.size());
        EXPECT_EQ(d.isRequest, c.isRequest);
        // The nickname is compared only for Login; text only for Memo and Chat.
        if (c.kind == DatagramKind::Login) {
            EXPECT_EQ(d.nick, c.nick);
        }
        if (c.kind == DatagramKind::Memo || c.kind == DatagramKind::Chat) {
            EXPECT_EQ(d.text, c.text);
        }
    }
}

TEST(DatagramTest, UnknownCommandReportsTheFullLengthWithSuffix) {
    std::string datagram = Intact("HELLO WORLD 123");
    // "HELLO WORLD 123" is 15 bytes, plus the 5-byte suffix.
    ASSERT_EQ(datagram.size(), 20u);
    Datagram d = ParseDatagram(datagram);
    EXPECT_EQ(d.kind, DatagramKind::Unknown);
    EXPECT_EQ(d.length, 20u);
}

// The nickname limit counts CP949 bytes: 300 ASCII 'x' come back as kMaxNickBytes of them.
TEST(DatagramTest, NicknameIsCutTo255Bytes) {
    Datagram ascii = ParseDatagram(Intact("REQ LOGIN " + std::string(300, 'x')));
    EXPECT_EQ(ascii.nick, std::string(kMaxNickBytes, 'x'));

    // 128 Hangul syllables are 256 CP949 bytes: the cut keeps the first 127.
    std::string hangul;
    // 128 syllables are 256 CP949 bytes, so a cut at 255 cannot keep the last one whole. Only the
    // first 127 are compared, at 3 UTF-8 bytes each.
    for (int i = 0; i < 128; ++i) hangul += "가";
    Datagram d = ParseDatagram(Intact("ACK LOGIN " + hangul));
    EXPECT_LE(ToAnsi(d.nick).size(), kMaxNickBytes);
    EXPECT_EQ(d.nick.substr(0, 127 * 3), hangul.substr(0, 127 * 3));
}

// Each builder's output parses back to its content. The memo returns its LF as CR LF because the
// builder converted it.
TEST(DatagramTest, EveryBuilderParsesBackToItsContent) {
    Datagram login = ParseDatagram(MakeLoginRequest("별명 two"));
    EXPECT_EQ(login.kind, DatagramKind::Login);
    EXPECT_TRUE(login.isRequest);
    EXPECT_EQ(login.nick, "별명 two");

    // An acknowledgement with an empty nickname still classifies as Login, with an empty nick.
    Datagram ack = ParseDatagram(MakeLoginAck(""));
    EXPECT_EQ(ack.kind, DatagramKind::Login);
    EXPECT_FALSE(ack.isRequest);
    EXPECT_EQ(ack.nick, "");

    EXPECT_EQ(ParseDatagram(MakeLogout("bee")).kind, DatagramKind::Logout);

    Datagram chat = ParseDatagram(MakeChat("!안녕 there"));
    EXPECT_EQ(chat.kind, DatagramKind::Chat);
    EXPECT_EQ(chat.text, "!안녕 there");

    Datagram memo = ParseDatagram(MakeMemo("첫 줄\n둘째 줄"));
    EXPECT_EQ(memo.kind, DatagramKind::Memo);
    EXPECT_EQ(memo.text, "첫 줄\r\n둘째 줄");
}

}  // namespace
}  // namespace tolvane
