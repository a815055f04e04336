#pragma once
// Where an announcement and the logout go. A datagram to 255.255.255.255
// leaves only where the routing table points, so a host on two networks at
// once (wired and Wi-Fi, or a VPN) would be heard on one of them only.
// Instead the limited broadcast is sent out of every interface that can carry
// one, once per network, and then to the extra announce addresses (see
// announcelist.h) that no such broadcast reaches already.
//
// The limited broadcast, rather than each interface's directed broadcast
// (10.1.2.255), keeps a host with one interface sending exactly the datagram
// it always sent, and every copy accepts it whatever netmask it was given.

#include <string>
#include <vector>

namespace tolvane {

struct InterfaceAddress {
    std::string address;    // dotted IPv4
    std::string broadcast;  // its subnet's broadcast address; empty when it has
                            // none (point-to-point links, /32 addresses)
};

// One network interface as the system reports it at this moment.
struct NetworkInterface {
    int index = 0;  // the system's interface index (never 0 for a real one)
    std::string name;
    bool up = false;       // switched on
    bool running = false;  // has a carrier: a cable, an associated radio
    bool loopback = false;
    bool canBroadcast = false;
    std::vector<InterfaceAddress> ipv4;
};

struct AnnounceDestination {
    std::string address;
    int interfaceIndex = 0;  // the interface it leaves by; 0: as the routing table says
    bool operator==(const AnnounceDestination&) const = default;
};

// The destinations of one announcement, in sending order:
// - 255.255.255.255 out of each interface that is up, has a carrier, can
//   broadcast, is no loopback and has an IPv4 address with a broadcast
//   address, in the order given; an interface whose broadcast addresses were
//   all reached by an earlier one (wired and Wi-Fi on the same network) is
//   skipped, else every peer there would hear each announcement twice;
// - when there is no such interface, 255.255.255.255 once, wherever the
//   routing table sends it;
// - then each address of `announceTo`, in its order and once, except
//   255.255.255.255 and the broadcast address of a network already
//   broadcast to.
std::vector<AnnounceDestination> AnnounceDestinations(
    const std::vector<NetworkInterface>& interfaces, const std::vector<std::string>& announceTo);

}  // namespace tolvane
