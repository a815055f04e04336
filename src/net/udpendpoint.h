#pragma once
// The UDP side of the messenger: one socket bound to port 8123 on every IPv4
// address that hands each datagram, whole, to the GUI thread with the
// sender's dotted address; and one socket on an ephemeral port that sends
// broadcasts and unicasts. Replies therefore leave from a port other than
// 8123, which is why every reply in the program goes to port 8123 of the
// sender and never to a datagram's source port.

#include <QObject>
#include <QUdpSocket>

namespace tolvane {

class UdpEndpoint : public QObject {
    Q_OBJECT
public:
    explicit UdpEndpoint(QObject* parent = nullptr);

    // Starts listening; throws std::runtime_error naming the port and the
    // reason when the port cannot be opened.
    void Open(quint16 port, const QHostAddress& address = QHostAddress::AnyIPv4);
    void Close();
    bool IsOpen() const;
    // The port the server socket is bound to (useful when it was opened on 0).
    quint16 LocalPort() const { return server_.localPort(); }

    // Sends one datagram; false, with the reason in `error`, when the system
    // refuses it. A non-zero `interfaceIndex` sends it out of that interface
    // whatever the routing table says (how a broadcast to 255.255.255.255
    // reaches each network the host is on).
    bool Send(const QString& address, quint16 port, const QByteArray& bytes, QString* error,
              int interfaceIndex = 0);

signals:
    // Delivered on the GUI thread, one datagram at a time.
    void datagramReceived(const QByteArray& bytes, const QString& senderAddress);

private:
    void ReadPending();

    QUdpSocket server_;
    QUdpSocket client_;
};

}  // namespace tolvane
