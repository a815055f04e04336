#pragma once
// Event lines: every noteworthy event becomes one line "[mm-dd hh:nn:ss] message"
// in the main window's event list; recorded lines (toFile > 0) also go to
// status panel 2 and to a record of LOG.TXT. The list keeps at most 501 lines.

#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/ringlog.h"

namespace tolvane {

constexpr size_t kEventListLimit = 501;
// A message is cut to this many characters, as the formatting buffer would.
constexpr size_t kEventTextChars = 8191;

class EventLog {
public:
    EventLog(const Clock& clock, std::string logFilePath)
        : clock_(clock), ringLog_(clock), logFilePath_(std::move(logFilePath)) {}

    // One event line. `message` is the formatted text (UTF-8). toFile 0: the
    // event list only (hints that ask the user to act); above 0: also status
    // panel 2 and LOG.TXT. Never fails.
    void LogEvent(int toFile, std::string_view message);

    const std::deque<std::string>& Lines() const { return lines_; }
    const std::string& StatusText() const { return statusText_; }
    int EventLineCount() const { return eventLineCount_; }
    const std::string& LogFilePath() const { return logFilePath_; }

    // The window mirrors the list through these.
    std::function<void(const std::string& line, bool droppedOldest)> onLineAdded;
    std::function<void(const std::string& text)> onStatusText;

private:
    const Clock& clock_;
    RingLog ringLog_;
    std::string logFilePath_;
    std::deque<std::string> lines_;
    std::string statusText_;
    int eventLineCount_ = 0;
    bool logProblemShown_ = false;
};

}  // namespace tolvane
