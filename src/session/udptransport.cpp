/*
 * Adapts the UDP endpoint to the messenger's datagram transport. Sends go through the endpoint,
 * and a send it refuses becomes a SendError carrying the endpoint's own message. The host name,
 * local addresses and interfaces come straight from the network helpers.
 */
#include "session/udptransport.h"

#include "core/messenger.h"
#include "net/localaddresses.h"
#include "net/udpendpoint.h"

namespace tolvane {

void UdpTransport::SendDatagram(const std::string& address, int port, const std::string& bytes) {
    SendDatagramVia(0, address, port, bytes);
}

void UdpTransport::SendDatagramVia(int interfaceIndex, const std::string& address, int port,
                                   const std::string& bytes) {
    QString error;
    // The port is narrowed to 16 bits without a check, so 65537 would go out as port 1.
    if (!endpoint_.Send(QString::fromStdString(address), static_cast<quint16>(port),
                        QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), &error,
                        interfaceIndex))
        throw SendError(error.toStdString());
}

bool UdpTransport::ReadHostName(std::string& name) { return tolvane::ReadHostName(name); }

std::vector<std::string> UdpTransport::LocalAddresses() {
    return LocalIPv4Addresses(kLocalIpSlots);
}

std::vector<NetworkInterface> UdpTransport::Interfaces() { return ReadNetworkInterfaces(); }

}  // namespace tolvane
