// Where an announcement goes, given the interfaces the system reports and the
// extra announce addresses.

#include "core/announcedestinations.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tolvane {

// gtest finds this through argument-dependent lookup in namespace tolvane, and uses it to print a
// destination in failure messages.
void PrintTo(const AnnounceDestination& d, std::ostream* os) {
    *os << d.address << " via " << d.interfaceIndex;
}

namespace {

using Destinations = std::vector<AnnounceDestination>;
using Interfaces = std::vector<NetworkInterface>;
using Strings = std::vector<std::string>;

// The limited broadcast, the address every chosen interface sends to.
const char* const kAll = "255.255.255.255";

// An Ethernet or Wi-Fi interface that is up, with a carrier.
NetworkInterface Lan(int index, const char* name, std::vector<InterfaceAddress> ipv4) {
    NetworkInterface iface;
    iface.index = index;
    iface.name = name;
    iface.up = iface.running = iface.canBroadcast = true;
    iface.ipv4 = std::move(ipv4);
    return iface;
}

NetworkInterface Loopback() {
    // Loopback is index 1, with no broadcast address, and never counts as a network to announce
    // on.
    NetworkInterface lo = Lan(1, "lo", {{"127.0.0.1", ""}});
    lo.loopback = true;
    lo.canBroadcast = false;
    return lo;
}

template <typename Change>
NetworkInterface With(NetworkInterface iface, Change change) {
    // Takes the interface by value, applies one change and returns the copy, so a case can switch
    // off one flag inline.
    change(iface);
    return iface;
}

const InterfaceAddress kOffice{"10.0.1.5", "10.0.1.255"};
const InterfaceAddress kHome{"192.168.1.7", "192.168.1.255"};
const InterfaceAddress kLab{"172.16.4.9", "172.16.7.255"};  // a /22

TEST(AnnounceDestinationsTest, BroadcastsOnceOnEveryNetworkTheHostIsOn) {
    struct Case {
        const char* name;
        Interfaces interfaces;
        Destinations want;
    };
    // The rows pin these rules down. An interface is used only if it is up, running and able to
    // broadcast, has an address with a broadcast, and has an index other than 0. Two interfaces
    // whose broadcast addresses are all the same count as one, and the first in system order wins.
    // With none usable, there is one send with index 0, left to routing.
    const Case cases[] = {
        {"no interface known: where the routing table says", {}, {{kAll, 0}}},
        {"loopback alone: where the routing table says", {Loopback()}, {{kAll, 0}}},
        {"one network: one broadcast, as ever",
         {Loopback(), Lan(2, "eth0", {kOffice})},
         {{kAll, 2}}},
        {"wired and Wi-Fi on two networks: one out of each, in the system's order",
         {Loopback(), Lan(3, "wlan0", {kHome}), Lan(2, "eth0", {kOffice})},
         {{kAll, 3}, {kAll, 2}}},
        {"wired and Wi-Fi on the same network: the first only",
         {Lan(2, "eth0", {kOffice}), Lan(3, "wlan0", {{"10.0.1.6", "10.0.1.255"}})},
         {{kAll, 2}}},
        {"a VPN that brings a broadcast network (tap)",
         {Lan(2, "eth0", {kOffice}), Lan(7, "tap0", {kLab})},
         {{kAll, 2}, {kAll, 7}}},
        {"switched off, no carrier, no broadcast (tun VPN), no IPv4, only a /32, "
         "no system index: skipped",
         {With(Lan(2, "eth0", {kOffice}), [](auto& i) { i.up = false; }),
          With(Lan(3, "wlan0", {kHome}), [](auto& i) { i.running = false; }),
          With(Lan(4, "tun0", {{"10.8.0.2", ""}}), [](auto& i) { i.canBroadcast = false; }),
          Lan(5, "eth1", {}), Lan(6, "eth2", {{"10.9.9.9", ""}}), Lan(0, "odd", {kLab})},
         {{kAll, 0}}},
        {"the usable one among unusable ones",
         {Loopback(), With(Lan(2, "eth0", {kOffice}), [](auto& i) { i.running = false; }),
          Lan(3, "wlan0", {kHome})},
         {{kAll, 3}}},
        {"two networks on one interface: one broadcast reaches both",
         {Lan(2, "eth0", {kOffice, kHome})},
         {{kAll, 2}}},
        {"a second interface that adds a network beside a shared one is used",
         {Lan(2, "eth0", {kOffice}), Lan(3, "eth1", {{"10.0.1.6", "10.0.1.255"}, kLab})},
         {{kAll, 2}, {kAll, 3}}},
        {"a second interface whose networks were all reached is not",
         {Lan(2, "eth0", {kOffice, kHome}), Lan(3, "eth1", {{"192.168.1.8", "192.168.1.255"}})},
         {{kAll, 2}}},
    };
    // Every case runs without listed addresses, and its name is printed with any mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(AnnounceDestinations(c.interfaces, {}), c.want) << c.name;
}

TEST(AnnounceDestinationsTest, ListedAddressesFollowUnlessABroadcastReachesThemAlready) {
    const Interfaces officeAndHome = {Loopback(), Lan(2, "eth0", {kOffice}),
                                      Lan(3, "wlan0", {kHome})};
    struct Case {
        const char* name;
        Interfaces interfaces;
        Strings announceTo;
        Destinations want;
    };
    // Listed addresses carry index 0 and come after all broadcasts, in list order. An address is
    // dropped if it is the broadcast address of a network a chosen interface already reaches, if
    // it repeats, or if it is the limited broadcast. Hosts on attached networks, and the
    // broadcasts of networks only a downed interface is on, are kept.
    const Case cases[] = {
        {"other subnets and hosts follow the broadcasts, in their order",
         officeAndHome,
         {"10.1.2.255", "10.1.3.17"},
         {{kAll, 2}, {kAll, 3}, {"10.1.2.255", 0}, {"10.1.3.17", 0}}},
        {"an attached network's broadcast address would be heard twice there",
         officeAndHome,
         {"192.168.1.255", "10.1.2.255", "10.0.1.255"},
         {{kAll, 2}, {kAll, 3}, {"10.1.2.255", 0}}},
        {"a single host on an attached network is kept (it was asked for by name)",
         officeAndHome,
         {"10.0.1.17"},
         {{kAll, 2}, {kAll, 3}, {"10.0.1.17", 0}}},
        {"the broadcast address of an interface that is down is still listed",
         {With(Lan(2, "eth0", {kOffice}), [](auto& i) { i.up = false; }),
          Lan(3, "wlan0", {kHome})},
         {"10.0.1.255"},
         {{kAll, 3}, {"10.0.1.255", 0}}},
        {"the same network reached by a skipped twin interface",
         {Lan(2, "eth0", {kOffice}), Lan(3, "wlan0", {{"10.0.1.6", "10.0.1.255"}})},
         {"10.0.1.255"},
         {{kAll, 2}}},
        {"without broadcast interfaces: the routed broadcast, then the whole list",
         {Loopback()},
         {"10.0.1.255", "10.1.3.17"},
         {{kAll, 0}, {"10.0.1.255", 0}, {"10.1.3.17", 0}}},
        {"duplicates and the limited broadcast itself go once",
         officeAndHome,
         {"10.1.3.17", kAll, "10.1.3.17"},
         {{kAll, 2}, {kAll, 3}, {"10.1.3.17", 0}}},
    };
    // The same function, now with listed addresses; each mismatch prints the case name.
    for (const Case& c : cases)
        EXPECT_EQ(AnnounceDestinations(c.interfaces, c.announceTo), c.want) << c.name;
}

}  // namespace
}  // namespace tolvane
