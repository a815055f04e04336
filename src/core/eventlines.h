#pragma once
// The texts of the chat and memo event lines: "C>" a chat line sent, "C<"
// received, "M>" a memo sent as a datagram, "M<" received as a datagram,
// then the nickname in brackets, a colon, a blank and the text. Received
// texts and memos are cut to their first 200 characters; a sent chat line is
// logged whole.

#include <string>
#include <string_view>

namespace tolvane {

constexpr size_t kEventTextCut = 200;

std::string ChatSentLine(std::string_view nick, std::string_view text);
std::string ChatReceivedLine(std::string_view nick, std::string_view text);
std::string MemoSentLine(std::string_view nick, std::string_view text);
std::string MemoReceivedLine(std::string_view nick, std::string_view text);

}  // namespace tolvane
