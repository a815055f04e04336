#pragma once
// This host's name and its own IPv4 addresses, for the own-echo test, and
// its network interfaces, which the announcements go out of.

#include <string>
#include <vector>

#include "core/announcedestinations.h"

namespace tolvane {

// False when the host name cannot be read.
bool ReadHostName(std::string& name);

// IPv4 addresses of the host's interfaces that are up, non-loopback ones
// first, each group in interface order, at most `limit`. The host name on
// Linux often resolves to 127.0.1.1 only, which is never the sender address
// of our own broadcast, so the interfaces are asked instead of the resolver.
std::vector<std::string> LocalIPv4Addresses(size_t limit = 10);

// Every interface the system lists now, in its order, with its IPv4
// addresses and their broadcast addresses.
std::vector<NetworkInterface> ReadNetworkInterfaces();

}  // namespace tolvane
