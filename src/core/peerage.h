#pragma once
// How old a peer table row is, from its "last heard" cell. Peers heard
// within the last minute can be written to from the connections menu;
// peers silent for more than an hour leave the table.

#include <optional>
#include <string>

#include "core/clock.h"

namespace tolvane {

constexpr LocalMillis kPeerLifetimeMs = 3'600'000;  // one hour

// Milliseconds since the peer was last heard; nothing when the cell holds no time.
std::optional<LocalMillis> PeerAge(const std::string& timeCell, LocalMillis now);

// Heard within about a minute: 0.000694 days, compared as day numbers with
// the bound held as a single-precision number, as the Windows copies hold
// it. The connections menu enables such a peer.
bool HeardRecently(const std::string& timeCell, LocalMillis now);

// Silent for more than an hour: the announcement tick removes the row.
bool PeerExpired(const std::string& timeCell, LocalMillis now);

}  // namespace tolvane
