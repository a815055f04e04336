// The datagram receiver: every datagram on UDP port 8123 comes through here.

#include "core/datagram.h"
#include "core/eventlines.h"
#include "core/messenger.h"

namespace tolvane {

void Messenger::DatagramArrived(std::string_view bytes, const std::string& address) {
    if (bytes.empty()) return;
    try {
        // The own echo is recognised by address alone, so even a damaged
        // datagram from this host counts; hence before the checksum test.
        OwnEchoTest(address);

        Datagram d = ParseDatagram(bytes);
        switch (d.kind) {
            case DatagramKind::Empty:
                return;
            case DatagramKind::Damaged:
                log_.LogEvent(1, "! UDP DATA MISS (IP:" + address + ")");
                return;
            case DatagramKind::Login:
                LoginBranch(address, d.nick, d.isRequest);
                return;
            case DatagramKind::Logout:
                RemovePeer(address);
                return;
            case DatagramKind::Memo: {
                std::string name = SenderName(address);
                log_.LogEvent(1, MemoReceivedLine(name, d.text));
                view_.OpenReceivedMemo(name, address, d.text);
                return;
            }
            case DatagramKind::Chat: {
                std::string name = SenderName(address);
                log_.LogEvent(1, ChatReceivedLine(name, d.text));
                if (!d.text.empty() && d.text[0] == '!')
                    view_.BringUpMainWindow();
                else
                    view_.ChatLineReceived(name, d.text);
                return;
            }
            case DatagramKind::Unknown:
                log_.LogEvent(1, "! UNKNOWN MSG SKIPPED (Length " + std::to_string(d.length) + ")");
                return;
        }
    } catch (...) {
        // One bad datagram must not stop the next one.
    }
}

void Messenger::LoginBranch(const std::string& address, const std::string& nick, bool isRequest) {
    // Only a "REQ LOGIN" from another host is answered; never an ACK, never
    // our own announcement.
    bool reply = isRequest && !IsLocalAddress(address);

    // The grid's own cursor moves must not change the partner while the
    // table is rebuilt.
    grid_.selectEventAttached = false;
    try {
        AddPeer(address, nick, reply);
    } catch (...) {
        grid_.selectEventAttached = true;
        throw;
    }
    grid_.selectEventAttached = true;

    // Find the partner again by the nickname that status panel 1 shows.
    ChoosePartner(grid_.FindGridRow(statusPanels_[1], kNickColumn));
}

}  // namespace tolvane
