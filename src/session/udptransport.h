#pragma once
// The messenger's way onto the network: datagrams through the UDP endpoint
// (also out of a chosen interface), this host's name, its interface
// addresses and its interfaces.

#include "core/messengerports.h"

namespace tolvane {

class UdpEndpoint;

class UdpTransport final : public DatagramTransport {
public:
    explicit UdpTransport(UdpEndpoint& endpoint) : endpoint_(endpoint) {}

    void SendDatagram(const std::string& address, int port, const std::string& bytes) override;
    bool ReadHostName(std::string& name) override;
    std::vector<std::string> LocalAddresses() override;
    std::vector<NetworkInterface> Interfaces() override;
    void SendDatagramVia(int interfaceIndex, const std::string& address, int port,
                         const std::string& bytes) override;

private:
    UdpEndpoint& endpoint_;
};

}  // namespace tolvane
