#include "net/tcplistener.h"

#include <unistd.h>

#include <QMetaMethod>
#include <stdexcept>

namespace tolvane {

TcpListener::TcpListener(QObject* parent) : QTcpServer(parent) {}

void TcpListener::Open(quint16 port, const QHostAddress& address) {
    close();
    if (!listen(address, port)) {
        throw std::runtime_error(QStringLiteral("TCP port %1 cannot be opened: %2")
                                     .arg(port)
                                     .arg(errorString())
                                     .toStdString());
    }
}

void TcpListener::incomingConnection(qintptr descriptor) {
    if (isSignalConnected(QMetaMethod::fromSignal(&TcpListener::connectionArrived))) {
        emit connectionArrived(descriptor);
    } else {
        // Nobody serves transfers: refuse the connection rather than let the
        // peer believe its memo arrived.
        ::close(static_cast<int>(descriptor));
    }
}

}  // namespace tolvane
