#pragma once
// The listening socket for memo transfers on TCP port 8124.

#include <QTcpServer>

namespace tolvane {

class TcpListener : public QObject {
    Q_OBJECT
public:
    explicit TcpListener(QObject* parent = nullptr);

    // Throws std::runtime_error naming the port and the reason.
    void Open(quint16 port, const QHostAddress& address = QHostAddress::AnyIPv4);
    void Close();
    bool IsListening() const { return server_.isListening(); }

signals:
    // A new connection, owned by the receiver of the signal.
    void connectionAccepted(QTcpSocket* socket);

private:
    void AcceptPending();

    QTcpServer server_;
};

}  // namespace tolvane
