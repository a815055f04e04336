/*
 * Builds the ordered send list for one announcement: one limited broadcast per interface that
 * reaches a network not reached before, a single routed broadcast when no interface qualifies,
 * then the configured addresses. The list of broadcast addresses already reached is shared by both
 * passes, so a configured directed broadcast that an interface already covers is not sent a second
 * time.
 */
#include "core/announcedestinations.h"

#include <algorithm>

#include "core/datagram.h"

namespace tolvane {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool CarriesBroadcast(const NetworkInterface& iface) {
    return iface.index > 0 && iface.up && iface.running && iface.canBroadcast && !iface.loopback;
}

}  // namespace

std::vector<AnnounceDestination> AnnounceDestinations(
    const std::vector<NetworkInterface>& interfaces, const std::vector<std::string>& announceTo) {
    std::vector<AnnounceDestination> destinations;
    // Broadcast addresses of the networks an announcement already reaches.
    std::vector<std::string> reached;

    for (const NetworkInterface& iface : interfaces) {
        if (!CarriesBroadcast(iface)) continue;
        bool reachesNewNetwork = false;
        for (const InterfaceAddress& a : iface.ipv4) {
            if (a.broadcast.empty() || Contains(reached, a.broadcast)) continue;
            reached.push_back(a.broadcast);
            reachesNewNetwork = true;
        }
        if (reachesNewNetwork) destinations.push_back({kBroadcastAddress, iface.index});
    }
    if (destinations.empty()) destinations.push_back({kBroadcastAddress, 0});

    std::vector<std::string> listed;
    for (const std::string& address : announceTo) {
        // The limited broadcast went out above, wherever it could.
        if (address == kBroadcastAddress) continue;
        if (Contains(reached, address) || Contains(listed, address)) continue;
        listed.push_back(address);
        destinations.push_back({address, 0});
    }
    return destinations;
}

}  // namespace tolvane
