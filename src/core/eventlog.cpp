#include "core/eventlog.h"

#include "core/codepage.h"

namespace tolvane {

void EventLog::LogEvent(int toFile, std::string_view message) {
    LocalMillis now = clock_.Now();
    std::string text = CharCount(message) > kEventTextChars ? LeftChars(message, kEventTextChars)
                                                            : std::string(message);
    std::string line = "[" + FormatTimeStamp(now) + "] " + text;

    if (toFile > 0) {
        // Opening is a no-op once the file is open; while it cannot be opened
        // every recorded line tries again.
        ringLog_.RingLogOpen(logFilePath_, kRingLogRecords);
        ringLog_.RingLogWrite(ToAnsi(text));
        statusText_ = line;
        if (onStatusText) onStatusText(statusText_);
    }

    // The count stops at 501: from then on each new line drops the oldest.
    bool dropOldest = false;
    if (eventLineCount_ < static_cast<int>(kEventListLimit)) {
        ++eventLineCount_;
    } else {
        dropOldest = true;
        if (!lines_.empty()) lines_.pop_front();
    }
    lines_.push_back(line);
    if (onLineAdded) onLineAdded(lines_.back(), dropOldest);
}

}  // namespace tolvane
