#pragma once
// How a memo travels. A memo is counted the way the Windows copies' text
// controls count it: in UTF-16 code units, every line break as CR LF (two
// units). Short memos without attachments go as one "REQ MEMO" datagram;
// everything else over a TCP transfer.

#include <cstdint>
#include <string_view>

namespace tolvane {

// Memos shorter than this, without attachments, go as one datagram.
constexpr int64_t kShortMemoLimit = 1024;
constexpr const char* kMemoTooLongText = "Sorry message too long, maximum is 10M";

// Length of a UTF-8 text in UTF-16 units with line breaks counted as CR LF.
int64_t MemoLength(std::string_view utf8);

enum class MemoRoute {
    Nothing,   // empty text and no attachments: the send button does nothing
    TooLong,   // 10485761 units or more: refused with kMemoTooLongText
    Datagram,  // 1 to 1023 units without attachments
    Transfer,  // everything else, an empty text with attachments included
};

// `hasAttachments`: the window's list of file names is not empty (a window
// that received files counts, although it sends none of them).
MemoRoute ChooseMemoRoute(std::string_view utf8Text, bool hasAttachments);

}  // namespace tolvane
