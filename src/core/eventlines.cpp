/*
 * Each function hands its two-character mark to Line; all but the sent chat line first cut the
 * text with LeftChars to kEventTextCut.
 */
#include "core/eventlines.h"

#include "core/codepage.h"

namespace tolvane {
namespace {

// Example: "C<", "bob", "hi" gives "C<[bob]: hi"; an empty text leaves "C<[bob]: " with its
// trailing blank.
std::string Line(std::string_view mark, std::string_view nick, std::string_view text) {
    std::string line(mark);
    line += '[';
    line += nick;
    line += "]: ";
    line += text;
    return line;
}

}  // namespace

std::string ChatSentLine(std::string_view nick, std::string_view text) {
    return Line("C>", nick, text);
}

std::string ChatReceivedLine(std::string_view nick, std::string_view text) {
    return Line("C<", nick, LeftChars(text, kEventTextCut));
}

std::string MemoSentLine(std::string_view nick, std::string_view text) {
    return Line("M>", nick, LeftChars(text, kEventTextCut));
}

std::string MemoReceivedLine(std::string_view nick, std::string_view text) {
    return Line("M<", nick, LeftChars(text, kEventTextCut));
}

}  // namespace tolvane
