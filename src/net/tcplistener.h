#pragma once
// The listening socket for memo transfers on TCP port 8124. Accepted
// connections are handed on as bare socket descriptors, so that the thread
// that serves one can own it outright: a QTcpSocket would belong to the
// thread that accepted it.

#include <QTcpServer>

namespace tolvane {

class TcpListener : public QTcpServer {
    Q_OBJECT
public:
    explicit TcpListener(QObject* parent = nullptr);

    // Throws std::runtime_error naming the port and the reason.
    void Open(quint16 port, const QHostAddress& address = QHostAddress::AnyIPv4);
    void Close() { close(); }
    bool IsListening() const { return isListening(); }

signals:
    // A new connection; whoever takes it owns the descriptor and must close
    // it. With nobody connected, the connection is refused (closed at once).
    void connectionArrived(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override;
};

}  // namespace tolvane
