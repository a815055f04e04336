#pragma once
// Conversion between the program's own text (UTF-8) and code page 949, the
// code page that every copy of Tolvane puts on the wire and into LOG.TXT.
// Peers on Windows run with the Korean ANSI code page, so every length that
// travels (memo byte counts, transfer headers, the 239-byte cut of a log
// record) counts CP949 bytes, never characters.

#include <string>
#include <string_view>

namespace tolvane {

// UTF-8 -> CP949. A character that CP949 cannot hold, and any byte that is
// not valid UTF-8, becomes a single '?'. Tag characters (U+E0000-U+E007F),
// which are invisible and only qualify the character before them (a region's
// flag emoji is a black flag and a run of tags), are dropped, so such a flag
// becomes one '?' rather than a row of them.
std::string ToAnsi(std::string_view utf8);

// CP949 -> UTF-8. A byte sequence that is not valid CP949 becomes U+FFFD;
// decoding then resumes at the next byte.
std::string FromAnsi(std::string_view ansi);

// Number of characters (code points) of a UTF-8 text.
size_t CharCount(std::string_view utf8);

// The first `count` characters of a UTF-8 text ("%.200s" of a wide string).
std::string LeftChars(std::string_view utf8, size_t count);

}  // namespace tolvane
