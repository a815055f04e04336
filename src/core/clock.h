#pragma once
// Local wall-clock time. The log file's stamps and the peer table's "last
// heard" column are local times, as the Windows copies write them.

#include <cstdint>
#include <string>

namespace tolvane {

// Milliseconds since 1970-01-01 00:00:00 of the local wall clock (not UTC):
// plain arithmetic on it gives calendar fields without time-zone lookups.
using LocalMillis = int64_t;

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalMillis Now() const = 0;
};

class SystemClock final : public Clock {
public:
    LocalMillis Now() const override;
};

// "mm-dd hh:nn:ss", 14 characters, 24-hour clock.
std::string FormatTimeStamp(LocalMillis t);

// Day count since 30 December 1899 with the time of day as its fraction
// (the date-time number of the Windows copies).
double ToDayNumber(LocalMillis t);
LocalMillis FromDayNumber(double days);

// The peer table keeps "last heard" as the text of a day number; this text
// reads back to the same millisecond.
std::string DayNumberText(LocalMillis t);
// False when the text is not a number.
bool ParseDayNumberText(const std::string& text, LocalMillis& t);

}  // namespace tolvane
