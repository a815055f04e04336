// Presence: login announcements, the peer table and its expiry.

#include <optional>

#include "core/announcedestinations.h"
#include "core/datagram.h"
#include "core/messenger.h"
#include "core/peerage.h"

namespace tolvane {
void Messenger::Announce() {
    myNick_ = nickName_;

    std::string hostName;
    if (!transport_.ReadHostName(hostName)) {
        view_.ShowMessage("Sorry, your host unknown!");
        return;
    }
    // Slots beyond the addresses found keep what an earlier announcement put
    // there; with no address at all the announcement still goes out.
    std::vector<std::string> addresses = transport_.LocalAddresses();
    for (size_t i = 0; i < addresses.size() && i < localIPs_.size(); ++i)
        localIPs_[i] = addresses[i];

    SetStatusPanel(0, myNick_);
    SendToEveryone(MakeLoginRequest(myNick_));
}

void Messenger::OwnEchoTest(const std::string& address) {
    if (!selfEchoIP_.empty()) return;
    for (const auto& slot : localIPs_) {
        if (slot.empty()) break;
        if (slot == address) {
            // Our own broadcast came back: from now on announce every 30 s
            // and expire silent peers.
            selfEchoIP_ = address;
            timer_.RestartAnnounceTimer();
            return;
        }
    }
}

void Messenger::AddPeer(const std::string& address, const std::string& nick, bool reply) {
    if (int old = grid_.FindGridRow(address, kAddressColumn); old > 0) grid_.DeleteGridRow(old);

    // Peers that share a nickname are told apart as N, N(2), N(3), ...: the
    // first of these that no other row shows.
    grid_.AppendRow(grid_.FreeNickname(nick), address, DayNumberText(clock_.Now()));

    if (reply) {
        try {
            transport_.SendDatagram(address, kUdpPort, MakeLoginAck(myNick_));
        } catch (...) {
            // The table stays sorted even when the answer could not go out.
            grid_.SortGridByNick();
            throw;
        }
    }
    grid_.SortGridByNick();
}

void Messenger::RemovePeer(const std::string& address) {
    if (int row = grid_.FindGridRow(address, kAddressColumn); row > 0) grid_.DeleteGridRow(row);
}

void Messenger::AnnounceTick() {
    if (!nickName_.empty()) {
        try {
            Announce();
        } catch (const SendError&) {
            // A lost announcement is repeated at the next tick anyway.
        }
    }

    // A removed row's successor moves into its place and is examined at the
    // next tick, not in this one.
    for (int r = 1; r < grid_.RowCount(); ++r) {
        if (PeerExpired(grid_.Cell(kTimeColumn, r), clock_.Now())) {
            grid_.DeleteGridRow(r);
            grid_.SortGridByNick();
        }
    }

    view_.RefreshTrayIcon();
}

void Messenger::SendLogout() { SendToEveryone(MakeLogout(myNick_)); }

void Messenger::SendToEveryone(const std::string& datagram) {
    // Every address is tried; one that cannot be reached does not keep the
    // others from hearing us. The first failure is reported afterwards, as a
    // failed broadcast alone would be.
    std::optional<SendError> failure;
    auto send = [&](const AnnounceDestination& d) {
        try {
            if (d.interfaceIndex > 0)
                transport_.SendDatagramVia(d.interfaceIndex, d.address, kUdpPort, datagram);
            else
                transport_.SendDatagram(d.address, kUdpPort, datagram);
        } catch (const SendError& e) {
            if (!failure) failure = e;
        }
    };
    for (const AnnounceDestination& d : AnnounceDestinations(transport_.Interfaces(), announceTo_))
        send(d);
    if (failure) throw *failure;
}

}  // namespace tolvane
