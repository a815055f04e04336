#include "net/localaddresses.h"

#include <unistd.h>

#include <QNetworkInterface>

namespace tolvane {

bool ReadHostName(std::string& name) {
    char buffer[80] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return false;
    name = buffer;
    return true;
}

std::vector<std::string> LocalIPv4Addresses(size_t limit) {
    std::vector<std::string> outside, loopback;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (!(iface.flags() & QNetworkInterface::IsUp)) continue;
        bool isLoopback = iface.flags() & QNetworkInterface::IsLoopBack;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol) continue;
            (isLoopback || ip.isLoopback() ? loopback : outside)
                .push_back(ip.toString().toStdString());
        }
    }
    outside.insert(outside.end(), loopback.begin(), loopback.end());
    if (outside.size() > limit) outside.resize(limit);
    return outside;
}

}  // namespace tolvane
