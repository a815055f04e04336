/*
 * Reads the day-number text of a row's last-heard cell and turns it into an age; a cell that does
 * not parse counts as neither recent nor expired.
 */
#include "core/peerage.h"

namespace tolvane {

std::optional<LocalMillis> PeerAge(const std::string& timeCell, LocalMillis now) {
    LocalMillis heard = 0;
    if (!ParseDayNumberText(timeCell, heard)) return std::nullopt;
    return now - heard;
}

bool HeardRecently(const std::string& timeCell, LocalMillis now) {
    LocalMillis heard = 0;
    if (!ParseDayNumberText(timeCell, heard)) return false;
    // Both times become day numbers first, so the bound is applied in days.
    double ageDays = ToDayNumber(now) - ToDayNumber(heard);
    return ageDays <= static_cast<double>(0.000694f);
}

bool PeerExpired(const std::string& timeCell, LocalMillis now) {
    std::optional<LocalMillis> age = PeerAge(timeCell, now);
    return age && *age > kPeerLifetimeMs;
}

}  // namespace tolvane
