#include "core/eventlog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/codepage.h"

namespace tolvane {

void EventLog::LogEvent(int toFile, std::string_view message) {
    LocalMillis now = clock_.Now();
    std::string text = CharCount(message) > kEventTextChars ? LeftChars(message, kEventTextChars)
                                                            : std::string(message);
    std::string line = "[" + FormatTimeStamp(now) + "] " + text;

    std::string problem;
    if (toFile > 0) {
        // Opening is a no-op once the file is open; while it cannot be opened
        // every recorded line tries again.
        errno = 0;
        ringLog_.RingLogOpen(logFilePath_, kRingLogRecords);
        const bool written = ringLog_.IsOpen() && ringLog_.RingLogWrite(ToAnsi(text));
        // The user hears of it once, in the list, until writing works again.
        if (!written && !logProblemShown_) {
            problem = "! LOG.TXT cannot be written: " + logFilePath_;
            if (errno) problem += std::string(" (") + std::strerror(errno) + ")";
        }
        logProblemShown_ = !written;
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
    if (!problem.empty()) {
        std::fprintf(stderr, "Tolvane: %s\n", problem.c_str() + 2);  // also without a window
        LogEvent(0, problem);
    }
}

}  // namespace tolvane
