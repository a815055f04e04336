#include "net/tcplistener.h"

#include <QTcpSocket>
#include <stdexcept>

namespace tolvane {

TcpListener::TcpListener(QObject* parent) : QObject(parent), server_(this) {
    connect(&server_, &QTcpServer::newConnection, this, &TcpListener::AcceptPending);
}

void TcpListener::Open(quint16 port, const QHostAddress& address) {
    server_.close();
    if (!server_.listen(address, port)) {
        throw std::runtime_error(QStringLiteral("TCP port %1 cannot be opened: %2")
                                     .arg(port)
                                     .arg(server_.errorString())
                                     .toStdString());
    }
}

void TcpListener::Close() { server_.close(); }

void TcpListener::AcceptPending() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (receivers(SIGNAL(connectionAccepted(QTcpSocket*))) > 0) {
            emit connectionAccepted(socket);
        } else {
            // Nobody serves transfers: refuse the connection rather than let
            // the peer believe its memo arrived.
            socket->abort();
            socket->deleteLater();
        }
    }
}

}  // namespace tolvane
