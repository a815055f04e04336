#pragma once
// One record of LOG.TXT as the history window shows it: its time stamp, its
// event text, and for the chat and memo lines their direction mark and the
// nickname in brackets ("C<[bob]: hi"). Works on the text RingLogReader
// hands out (UTF-8: stamp, TAB, event text).
//
// A sent line carries the sender's own nickname, not the receiver's: the log
// holds no record of whom a line went to. So the nickname here is always
// the name in the brackets, whichever way the line went.

#include <string>
#include <string_view>

namespace tolvane {

enum class TrafficMark {
    kNone,          // any other event line
    kChatSent,      // "C>"
    kChatReceived,  // "C<"
    kMemoSent,      // "M>"
    kMemoReceived,  // "M<"
};

struct HistoryRecord {
    std::string_view stamp;  // as written, normally "mm-dd hh:nn:ss"
    std::string_view event;  // the event text
    TrafficMark mark = TrafficMark::kNone;
    std::string_view nick;  // the bracketed nickname; empty when mark is kNone
};

// Splits a record's text at its first TAB and reads the chat or memo mark.
// The views point into `recordText`.
HistoryRecord ReadHistoryRecord(std::string_view recordText);

// The record as one line of the history: "[stamp] event", as the main
// window's event list writes its lines. Memo texts keep their line breaks in
// the log; here a CR LF and every other control character becomes one
// blank, so that each record stays one line.
std::string HistoryLineText(const HistoryRecord& record);

}  // namespace tolvane
