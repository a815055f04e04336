#pragma once
// Extra announce addresses: peers on another subnet never hear a broadcast to
// 255.255.255.255, so every announcement and the logout also go, with the
// same bytes, to a list of addresses the user configures (directed
// broadcasts such as 10.1.2.255, or single hosts). Copies there answer as
// they answer a broadcast.

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

constexpr size_t kMaxAnnounceAddresses = 64;

struct AnnounceList {
    std::vector<std::string> addresses;  // valid, without duplicates, at most 64
    std::vector<std::string> invalid;    // entries that are no dotted IPv4 address
    size_t dropped = 0;                  // valid entries beyond the 64th
};

// A comma-separated list; blanks around entries and empty entries are
// ignored. An entry is valid when it is a dotted IPv4 address of four
// decimal numbers 0 to 255 (no leading zeros), other than 0.0.0.0 and the
// broadcast 255.255.255.255, which every announcement reaches anyway.
AnnounceList ParseAnnounceList(std::string_view text);

// The event line for what was skipped (empty when nothing was).
std::string AnnounceListProblems(const AnnounceList& list);

}  // namespace tolvane
