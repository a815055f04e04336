#include "core/memorules.h"

#include "core/blockheader.h"

namespace tolvane {

int64_t MemoLength(std::string_view text) {
    int64_t units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            // CR LF counts two; a lone CR goes out as CR LF and counts two too.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            units += 2;
        } else if (c == '\n') {
            units += 2;
        } else if (c >= 0xF0) {
            units += 2;  // a 4-byte sequence: a surrogate pair in UTF-16
        } else if ((c & 0xC0) != 0x80) {
            units += 1;  // a lead byte or ASCII; continuation bytes add nothing
        }
    }
    return units;
}

MemoRoute ChooseMemoRoute(std::string_view text, bool hasAttachments) {
    if (text.empty() && !hasAttachments) return MemoRoute::Nothing;
    int64_t length = MemoLength(text);
    if (length > kMaxMemoChars) return MemoRoute::TooLong;
    if (length >= 1 && length < kShortMemoLimit && !hasAttachments) return MemoRoute::Datagram;
    return MemoRoute::Transfer;
}

}  // namespace tolvane
