// UTF-8 <-> CP949 on any bytes. Every received nickname, chat line, memo,
// file name and log record passes through these two functions.
//
// What must hold, for any input x:
//   - FromAnsi(x) is valid UTF-8, and ToAnsi's output always decodes cleanly
//     (no U+FFFD: the encoder never writes bytes the decoder rejects);
//   - ASCII bytes that can never be part of a CP949 double-byte character
//     (digits, punctuation, '/', '\\', ':', control characters) keep their
//     order and count through either direction: a separator can neither be
//     hidden inside a character nor made up from one;
//   - ToAnsi works character by character, and the round trip keeps every
//     character that CP949 can hold: FromAnsi(ToAnsi(s)) is s with each
//     character that ToAnsi turns into '?' replaced by '?' (checked on x when
//     it is valid UTF-8, and always on FromAnsi(x));
//   - clean CP949 (bytes that decode without U+FFFD) encodes back to the
//     same bytes;
//   - LeftChars cuts a prefix of the asked number of characters.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/codepage.h"
#include "fuzz_support.h"

namespace tolvane::fuzz {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// ASCII bytes that are never the second byte of a CP949 character (which
// may be 0x41-0x5A or 0x61-0x7A), optionally without '?'.
std::string NeverTrailBytes(std::string_view s, bool withQuestionMark) {
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        bool letter = (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A);
        if (c < 0x80 && !letter && (withQuestionMark || c != '?')) out += ch;
    }
    return out;
}

size_t SequenceLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// U+E0000-U+E007F: invisible tags that only qualify the character before
// them (the flags of regions in emoji), which ToAnsi drops.
bool IsTagCharacter(std::string_view c) {
    return c.size() == 4 && c[0] == '\xF3' && c[1] == '\xA0' && (c[2] == '\x80' || c[2] == '\x81');
}

// `utf8` must be valid: its characters one by one through ToAnsi, and the
// round trip that follows from that.
void CheckCharacterWise(std::string_view utf8) {
    std::string joined;
    std::string roundTrip;
    for (size_t i = 0; i < utf8.size();) {
        size_t n = SequenceLength(static_cast<unsigned char>(utf8[i]));
        std::string_view c = utf8.substr(i, n);
        std::string ansi = ToAnsi(c);
        if (IsTagCharacter(c)) {
            FUZZ_CHECK(ansi.empty(), "a tag character encodes to " + ansi);
            i += n;
            continue;
        }
        FUZZ_CHECK(!ansi.empty() && ansi.size() <= 2, "character encodes to " + ansi);
        joined += ansi;
        roundTrip += ansi == "?" ? std::string("?") : std::string(c);
        i += n;
    }
    std::string whole = ToAnsi(utf8);
    FUZZ_CHECK(whole == joined, "ToAnsi of the text is not ToAnsi of its characters");
    FUZZ_CHECK(FromAnsi(whole) == roundTrip, "round trip lost a character CP949 holds");
}

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tolvane;
    using namespace tolvane::fuzz;
    std::string_view x(reinterpret_cast<const char*>(data), size);

    std::string ansi = ToAnsi(x);
    std::string utf8 = FromAnsi(x);

    FUZZ_CHECK(IsValidUtf8(utf8), "FromAnsi gave invalid UTF-8");
    std::string back = FromAnsi(ansi);
    FUZZ_CHECK(IsValidUtf8(back), "FromAnsi gave invalid UTF-8");
    FUZZ_CHECK(back.find(kReplacement) == std::string::npos, "ToAnsi wrote bytes FromAnsi rejects");

    FUZZ_CHECK(NeverTrailBytes(ansi, false) == NeverTrailBytes(x, false),
               "ToAnsi changed ASCII punctuation or control characters");
    FUZZ_CHECK(NeverTrailBytes(utf8, true) == NeverTrailBytes(x, true),
               "FromAnsi changed ASCII punctuation or control characters");

    if (IsValidUtf8(x)) CheckCharacterWise(x);
    CheckCharacterWise(utf8);

    if (utf8.find(kReplacement) == std::string::npos)
        FUZZ_CHECK(ToAnsi(utf8) == x, "clean CP949 does not encode back to itself");

    size_t count = size > 0 ? data[0] % 64 : 0;
    std::string left = LeftChars(x, count);
    FUZZ_CHECK(x.substr(0, left.size()) == left, "LeftChars is not a prefix");
    FUZZ_CHECK(CharCount(left) == std::min(count, CharCount(x)), "LeftChars cut the wrong count");
    return 0;
}
