/*
 * Turns the user's announce-address text into valid, invalid and dropped entries, and those into
 * one event line. ParseAnnounceList splits the text on commas, trims blanks and tabs, checks each
 * entry with IsDottedIPv4 and sorts it into one of the three outcomes. AnnounceListProblems only
 * reads that result.
 */
#include "core/announcelist.h"

#include <algorithm>

namespace tolvane {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool IsDottedIPv4(std::string_view s) {
    int parts = 0;
    while (true) {
        size_t digits = 0;
        int value = 0;
        while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
            value = value * 10 + (s[digits] - '0');
            // A part with a fourth digit returns at once, so value never grows past 999. Only a
            // multi-digit part may not start with 0: "0" passes, "010" fails.
            if (++digits > 3) return false;
        }
        if (digits == 0 || value > 255 || (digits > 1 && s[0] == '0')) return false;
        s.remove_prefix(digits);
        if (++parts == 4) return s.empty();
        if (s.empty() || s.front() != '.') return false;
        s.remove_prefix(1);
    }
}

}  // namespace

AnnounceList ParseAnnounceList(std::string_view text) {
    AnnounceList list;
    for (;;) {
        size_t comma = text.find(',');
        std::string_view entry = Trim(text.substr(0, comma));
        if (!entry.empty()) {
            std::string address(entry);
            if (!IsDottedIPv4(entry) || address == "0.0.0.0") {
                list.invalid.push_back(address);
            } else if (address != "255.255.255.255" &&
                       std::find(list.addresses.begin(), list.addresses.end(), address) ==
                           list.addresses.end()) {
                if (list.addresses.size() < kMaxAnnounceAddresses)
                    list.addresses.push_back(address);
                else
                    ++list.dropped;
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return list;
}

std::string AnnounceListProblems(const AnnounceList& list) {
    std::string line;
    if (!list.invalid.empty()) {
        line = "! AnnounceTo: skipped ";
        for (size_t i = 0; i < list.invalid.size(); ++i) {
            if (i) line += ", ";
            line += '"' + list.invalid[i] + '"';
        }
    }
    if (list.dropped) {
        line += line.empty() ? "! AnnounceTo: " : "; ";
        line += "only the first " + std::to_string(kMaxAnnounceAddresses) +
                " addresses are used, " + std::to_string(list.dropped) + " more skipped";
    }
    return line;
}

}  // namespace tolvane
