#pragma once
// The messenger's way onto the network, for tests on loopback: this host is
// "testhost" at 127.0.0.1, and every datagram the messenger sends is kept as
// "<address> <bytes>" instead of going out.

#include <string>
#include <vector>

#include "core/messengerports.h"

namespace tolvane::testing {

class CapturingTransport : public DatagramTransport {
public:
    void SendDatagram(const std::string& address, int, const std::string& bytes) override {
        sent.push_back(address + " " + bytes);
    }
    bool ReadHostName(std::string& name) override {
        name = "testhost";
        return true;
    }
    std::vector<std::string> LocalAddresses() override { return {"127.0.0.1"}; }

    std::vector<std::string> sent;
};

}  // namespace tolvane::testing
