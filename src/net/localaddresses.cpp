/*
 * Reads the host name and its IPv4 addresses and interfaces from the system through gethostname
 * and QNetworkInterface. Each function asks the system again on every call and keeps no state
 * between calls.
 */
#include "net/localaddresses.h"

#include <unistd.h>

#include <QNetworkInterface>

namespace tolvane {

bool ReadHostName(std::string& name) {
    char buffer[80] = {};
    // One byte is held back, and the buffer starts zeroed, so the copy below always finds a
    // terminating zero even when a long name is cut short.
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
    // Loopback addresses go after all the others and are the first to be cut: with three outside
    // addresses, one loopback and a limit of 2, only the first two outside ones are returned.
    outside.insert(outside.end(), loopback.begin(), loopback.end());
    if (outside.size() > limit) outside.resize(limit);
    return outside;
}

std::vector<NetworkInterface> ReadNetworkInterfaces() {
    std::vector<NetworkInterface> interfaces;
    // Interfaces that are down are listed too, unlike in LocalIPv4Addresses.
    for (const QNetworkInterface& qiface : QNetworkInterface::allInterfaces()) {
        NetworkInterface iface;
        iface.index = qiface.index();
        iface.name = qiface.name().toStdString();
        QNetworkInterface::InterfaceFlags flags = qiface.flags();
        iface.up = flags.testFlag(QNetworkInterface::IsUp);
        iface.running = flags.testFlag(QNetworkInterface::IsRunning);
        iface.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        iface.canBroadcast = flags.testFlag(QNetworkInterface::CanBroadcast);
        for (const QNetworkAddressEntry& entry : qiface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
            QHostAddress broadcast = entry.broadcast();
            iface.ipv4.push_back(
                {entry.ip().toString().toStdString(),
                 broadcast.isNull() ? std::string() : broadcast.toString().toStdString()});
        }
        interfaces.push_back(std::move(iface));
    }
    return interfaces;
}

}  // namespace tolvane
