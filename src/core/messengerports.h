#pragma once
// The three ways the messenger reaches past itself, each a small interface of
// its own: the network (datagrams, this host's name and addresses), the
// 30-second announcement tick, and whoever shows things to the user.

#include <stdexcept>
#include <string>
#include <vector>

#include "core/announcedestinations.h"

namespace tolvane {

// A datagram could not be sent.
class SendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DatagramTransport {
public:
    virtual ~DatagramTransport() = default;
    // One datagram to address:port ("255.255.255.255" broadcasts). Replies
    // always go to the fixed port 8123, never to a datagram's source port.
    // Throws SendError on failure.
    virtual void SendDatagram(const std::string& address, int port, const std::string& bytes) = 0;
    // This host's name; false when it cannot be read.
    virtual bool ReadHostName(std::string& name) = 0;
    // The host's own IPv4 addresses, non-loopback first, in interface order.
    virtual std::vector<std::string> LocalAddresses() = 0;
    // The host's network interfaces as they are now, read anew at every
    // call: an announcement goes out of each that can broadcast (see
    // announcedestinations.h). None known: the broadcast goes where the
    // routing table sends it.
    virtual std::vector<NetworkInterface> Interfaces() { return {}; }
    // One datagram to address:port out of the interface with that system
    // index. Throws SendError on failure.
    virtual void SendDatagramVia(int interfaceIndex, const std::string& address, int port,
                                 const std::string& bytes) {
        (void)interfaceIndex;
        SendDatagram(address, port, bytes);
    }
};

class AnnounceTimer {
public:
    virtual ~AnnounceTimer() = default;
    // Starts the 30-second announcement tick anew (stop, then start).
    virtual void RestartAnnounceTimer() = 0;
};

class MessengerView {
public:
    virtual ~MessengerView() = default;
    // A message box for the user.
    virtual void ShowMessage(const std::string& text) = 0;
    // A chat line asked for attention: bring the main window up.
    virtual void BringUpMainWindow() = 0;
    // A memo arrived as a datagram: a memo window for it, shown and focused.
    virtual void OpenReceivedMemo(const std::string& peerName, const std::string& peerAddress,
                                  const std::string& text) = 0;
    // Every announcement tick refreshes the tray icon.
    virtual void RefreshTrayIcon() = 0;
    // Status panel 0 (nickname in force) or 1 (chosen partner) changed.
    virtual void StatusPanelChanged(int panel) = 0;
    // The chosen partner's row changed: the peer list repaints its highlight.
    virtual void PartnerChanged() = 0;
    // A chat line arrived from `nick` (already logged), for a desktop
    // notification while the main window is hidden.
    virtual void ChatLineReceived(const std::string& /*nick*/, const std::string& /*text*/) {}
};

}  // namespace tolvane
