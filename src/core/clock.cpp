/*
 * Produces local wall-clock milliseconds and turns them into the log's "mm-dd hh:nn:ss" stamp and
 * into the day-number text of the peer table. Only Now looks up the time zone; every later
 * conversion treats the value as if it were UTC.
 */
#include "core/clock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tolvane {
namespace {
constexpr int64_t kMillisPerDay = 86'400'000;
constexpr double kUnixEpochDayNumber = 25569.0;  // 1970-01-01 as a day number
}  // namespace

LocalMillis SystemClock::Now() const {
    using namespace std::chrono;
    auto now = system_clock::now();
    int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm local;
    localtime_r(&seconds, &local);
    // Adding the zone offset in force at that moment turns UTC milliseconds into local ones: at
    // UTC+9 it adds 32,400,000.
    return ms + static_cast<int64_t>(local.tm_gmtoff) * 1000;
}

std::string FormatTimeStamp(LocalMillis t) {
    // Integer division truncates toward zero, so negative values are floored by hand: -1 ms gives
    // (-1 - 999) / 1000 = -1 second, which is 23:59:59 of the day before.
    int64_t seconds = t >= 0 ? t / 1000 : (t - 999) / 1000;
    time_t s = static_cast<time_t>(seconds);
    struct tm f;
    gmtime_r(&s, &f);  // t is already local: no zone conversion
    char out[32];
    std::snprintf(out, sizeof out, "%02d-%02d %02d:%02d:%02d", f.tm_mon + 1, f.tm_mday, f.tm_hour,
                  f.tm_min, f.tm_sec);
    return out;
}

double ToDayNumber(LocalMillis t) {
    return kUnixEpochDayNumber + static_cast<double>(t) / kMillisPerDay;
}

LocalMillis FromDayNumber(double days) {
    // Rounding absorbs the error of the double: 25569.5 gives 43,200,000, noon of 1970-01-01.
    return std::llround((days - kUnixEpochDayNumber) * kMillisPerDay);
}

std::string DayNumberText(LocalMillis t) {
    // Nine decimals resolve a tenth of a millisecond, so rounding on the way
    // back restores the exact millisecond.
    char out[48];
    std::snprintf(out, sizeof out, "%.9f", ToDayNumber(t));
    return out;
}

bool ParseDayNumberText(const std::string& text, LocalMillis& t) {
    if (text.empty()) return false;
    char* end = nullptr;
    double days = std::strtod(text.c_str(), &end);
    // Trailing characters such as spaces, and inf or nan, make the text invalid, and t is then
    // left untouched.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(days)) return false;
    t = FromDayNumber(days);
    return true;
}

}  // namespace tolvane
