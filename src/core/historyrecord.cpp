#include "core/historyrecord.h"

#include <array>
#include <utility>

namespace tolvane {
namespace {

TrafficMark MarkOf(std::string_view event) {
    static constexpr std::array<std::pair<std::string_view, TrafficMark>, 4> kMarks{{
        {"C>[", TrafficMark::kChatSent},
        {"C<[", TrafficMark::kChatReceived},
        {"M>[", TrafficMark::kMemoSent},
        {"M<[", TrafficMark::kMemoReceived},
    }};
    for (const auto& [prefix, mark] : kMarks)
        if (event.starts_with(prefix)) return mark;
    return TrafficMark::kNone;
}

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

void AppendOneLine(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsControl(text[i])) {
            out += text[i];
            continue;
        }
        out += ' ';
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
}

}  // namespace

HistoryRecord ReadHistoryRecord(std::string_view recordText) {
    HistoryRecord record;
    const size_t tab = recordText.find('\t');
    if (tab == std::string_view::npos) {
        record.event = recordText;
    } else {
        record.stamp = recordText.substr(0, tab);
        record.event = recordText.substr(tab + 1);
    }
    const TrafficMark mark = MarkOf(record.event);
    if (mark == TrafficMark::kNone) return record;
    // "X>[nick]: text". The reader drops the record's trailing blanks, so an
    // empty text leaves "X>[nick]:". A nickname that itself holds "]: " is
    // cut at its first one: the text after it is the likelier place for it.
    const std::string_view rest = record.event.substr(3);
    size_t close = rest.find("]: ");
    if (close == std::string_view::npos && rest.ends_with("]:")) close = rest.size() - 2;
    // No bracket closed: the nickname alone filled the record and was cut.
    if (close == std::string_view::npos) return record;
    record.mark = mark;
    record.nick = rest.substr(0, close);
    return record;
}

std::string HistoryLineText(const HistoryRecord& record) {
    std::string line;
    line.reserve(record.stamp.size() + record.event.size() + 3);
    line += '[';
    AppendOneLine(line, record.stamp);
    line += "] ";
    AppendOneLine(line, record.event);
    return line;
}

}  // namespace tolvane
