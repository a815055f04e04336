// The extra announce addresses as the user may type them (the setting is a
// free text). What must hold: at most 64 addresses, no duplicates, neither
// 0.0.0.0 nor the broadcast, each one the canonical dotted form that the C
// library reads and writes back alike, and each re-parsing as itself; every
// entry is either taken, counted as dropped or listed as invalid.

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/announcelist.h"
#include "fuzz_support.h"

namespace {

bool IsCanonicalIPv4(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    char back[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &address, back, sizeof back) && text == back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tolvane;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    AnnounceList list = ParseAnnounceList(text);

    FUZZ_CHECK(list.addresses.size() <= kMaxAnnounceAddresses, "more than 64 addresses");
    std::set<std::string> seen;
    for (const std::string& address : list.addresses) {
        FUZZ_CHECK(seen.insert(address).second, "address twice: " + address);
        FUZZ_CHECK(IsCanonicalIPv4(address), "not a dotted IPv4 address: " + address);
        FUZZ_CHECK(address != "0.0.0.0" && address != "255.255.255.255", address);
        AnnounceList again = ParseAnnounceList(address);
        FUZZ_CHECK(again.addresses.size() == 1 && again.addresses[0] == address &&
                       again.invalid.empty() && again.dropped == 0,
                   "does not re-parse as itself: " + address);
    }
    for (const std::string& entry : list.invalid) {
        FUZZ_CHECK(!entry.empty() && entry.find(',') == std::string::npos, "bad entry " + entry);
        FUZZ_CHECK(entry == "0.0.0.0" || !IsCanonicalIPv4(entry),
                   "valid address refused: " + entry);
    }
    FUZZ_CHECK(list.dropped == 0 || list.addresses.size() == kMaxAnnounceAddresses,
               "dropped while there was room");

    // Taken: the distinct valid entries in the order they first appear, the
    // first 64 of them; the rest are counted as dropped.
    size_t entries = 0;
    std::vector<std::string> distinctValid;
    for (size_t start = 0;;) {
        size_t comma = text.find(',', start);
        std::string_view entry =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
            entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
            entry.remove_suffix(1);
        if (!entry.empty()) {
            ++entries;
            std::string e(entry);
            if (IsCanonicalIPv4(e) && e != "0.0.0.0" && e != "255.255.255.255" &&
                std::find(distinctValid.begin(), distinctValid.end(), e) == distinctValid.end())
                distinctValid.push_back(e);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    size_t taken = std::min(distinctValid.size(), kMaxAnnounceAddresses);
    FUZZ_CHECK(std::equal(list.addresses.begin(), list.addresses.end(), distinctValid.begin(),
                          distinctValid.begin() + taken) &&
                   list.addresses.size() == taken,
               "taken addresses are not the first distinct valid entries");
    FUZZ_CHECK(list.dropped >= distinctValid.size() - taken, "dropped addresses not counted");
    FUZZ_CHECK(list.invalid.size() <= entries, "more invalid entries than entries");

    std::string problems = AnnounceListProblems(list);
    FUZZ_CHECK(problems.empty() == (list.invalid.empty() && list.dropped == 0),
               "problem line: " + problems);
    return 0;
}
