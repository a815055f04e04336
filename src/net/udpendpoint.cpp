#include "net/udpendpoint.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QVariant>
#include <stdexcept>

namespace tolvane {

UdpEndpoint::UdpEndpoint(QObject* parent) : QObject(parent), server_(this), client_(this) {
    connect(&server_, &QUdpSocket::readyRead, this, &UdpEndpoint::ReadPending);
}

void UdpEndpoint::Open(quint16 port, const QHostAddress& address) {
    if (!server_.bind(address, port)) {
        throw std::runtime_error(QStringLiteral("UDP port %1 cannot be opened: %2")
                                     .arg(port)
                                     .arg(server_.errorString())
                                     .toStdString());
    }
    // Qt turns SO_BROADCAST on for every UDP socket; the client only needs
    // an ephemeral port of its own.
    // Room for bursts: a few hundred datagrams arriving while the window
    // repaints must wait in the socket, not be dropped.
    server_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                            QVariant(4 * 1024 * 1024));
    if (!client_.bind(address, 0)) {
        QString reason = client_.errorString();
        server_.close();
        throw std::runtime_error(
            QStringLiteral("UDP sending socket cannot be opened: %1").arg(reason).toStdString());
    }
}

void UdpEndpoint::Close() { server_.close(); }

bool UdpEndpoint::IsOpen() const { return server_.state() == QAbstractSocket::BoundState; }

bool UdpEndpoint::Send(const QString& address, quint16 port, const QByteArray& bytes,
                       QString* error, int interfaceIndex) {
    QHostAddress host(address);
    if (host.isNull() || host.protocol() != QAbstractSocket::IPv4Protocol) {
        *error = QStringLiteral("not an IPv4 address: %1").arg(address);
        return false;
    }
    qint64 sent = 0;
    if (interfaceIndex > 0) {
        // The index travels as IP_PKTINFO with the datagram; the system picks
        // that interface's own address as the sender.
        QNetworkDatagram datagram(bytes, host, port);
        datagram.setInterfaceIndex(static_cast<uint>(interfaceIndex));
        sent = client_.writeDatagram(datagram);
    } else {
        sent = client_.writeDatagram(bytes, host, port);
    }
    if (sent != bytes.size()) {
        QString via;
        if (interfaceIndex > 0) {
            QString name = QNetworkInterface::interfaceNameFromIndex(interfaceIndex);
            via = QStringLiteral(" via %1").arg(name.isEmpty() ? QString::number(interfaceIndex)
                                                               : name);
        }
        *error = QStringLiteral("datagram to %1:%2%3 not sent: %4")
                     .arg(address)
                     .arg(port)
                     .arg(via)
                     .arg(client_.errorString());
        return false;
    }
    return true;
}

void UdpEndpoint::ReadPending() {
    while (server_.hasPendingDatagrams()) {
        // Whole, up to the largest UDP payload: the checksum must cover every
        // byte, and a chat line has no length limit of its own.
        QNetworkDatagram datagram = server_.receiveDatagram(server_.pendingDatagramSize());
        if (!datagram.isValid()) continue;
        bool ok = false;
        QHostAddress sender(datagram.senderAddress().toIPv4Address(&ok));
        if (!ok) continue;  // the program's logic speaks dotted IPv4 only
        emit datagramReceived(datagram.data(), sender.toString());
        if (!server_.isOpen()) return;  // closed by the handler (exit)
    }
}

}  // namespace tolvane
