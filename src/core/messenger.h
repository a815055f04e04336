#pragma once
// The presence and chat logic, free of widgets and sockets: the datagram
// receiver, the login announcements and the peer table, chat lines, memos
// sent as datagrams, and the choice of the chat partner. It reaches the
// network, the announcement tick and the user only through the three small
// interfaces of messengerports.h.
//
// Everything here runs on the GUI thread, one datagram or user action at a
// time, so nothing is locked.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/eventlog.h"
#include "core/messengerports.h"
#include "core/peergrid.h"

namespace tolvane {

constexpr int kLocalIpSlots = 10;
constexpr int kAnnounceIntervalMs = 30000;
constexpr const char* kAnonymous = "무명";

class Messenger {
public:
    Messenger(DatagramTransport& transport, AnnounceTimer& timer, MessengerView& view,
              EventLog& log, const Clock& clock);

    // --- datagram receiver ---------------------------------------------------
    // One datagram from `address` (dotted IPv4). Never throws: a failure ends
    // the handling of this datagram only.
    void DatagramArrived(std::string_view bytes, const std::string& address);

    // --- presence and peer table --------------------------------------------
    // Puts the configured nickname in force and broadcasts "REQ LOGIN".
    // Throws SendError when the broadcast cannot go out.
    void Announce();
    void AddPeer(const std::string& address, const std::string& nick, bool reply);
    void RemovePeer(const std::string& address);
    void OwnEchoTest(const std::string& address);
    // The 30-second tick: re-announce, expire silent peers, refresh the tray.
    void AnnounceTick();
    // The broadcast of the exit command.
    void SendLogout();
    // Addresses that every announcement and the logout also go to, after
    // the broadcasts (see announcelist.h, announcedestinations.h).
    void SetAnnounceTo(std::vector<std::string> addresses) { announceTo_ = std::move(addresses); }

    // --- chat lines ----------------------------------------------------------
    // The "Send" button or Enter in the input line. `edit` is the input
    // line's text; it is cleared when the line went out (or was empty).
    void SendChatToPartner(std::string& edit);
    void SendChatLine(const std::string& address, int port, std::string& edit);

    // --- memos ----------------------------------------------------------------
    // A short memo as one "REQ MEMO" datagram to address:8123, logged "M>".
    // Throws SendError when it cannot be sent (the line stays logged).
    void SendMemoDatagram(const std::string& address, const std::string& text);

    // --- partner choice ------------------------------------------------------
    // `row` is a peer grid row (0 is the title row, -1 none).
    void ChoosePartner(int row);

    // --- state ---------------------------------------------------------------
    PeerGrid& Grid() { return grid_; }
    const PeerGrid& Grid() const { return grid_; }
    const std::string& NickName() const { return nickName_; }
    void SetNickName(std::string nick) { nickName_ = std::move(nick); }
    const std::string& MyNick() const { return myNick_; }
    const std::array<std::string, kLocalIpSlots>& LocalIPs() const { return localIPs_; }
    const std::string& SelfEchoIP() const { return selfEchoIP_; }
    int SelectedRow() const { return selectedRow_; }
    // Status panels 0 (nickname in force) and 1 (chosen partner).
    const std::string& StatusPanel(int panel) const { return statusPanels_.at(panel); }

    // The nickname of the first row whose address is `address`, or "무명".
    std::string SenderName(const std::string& address) const;

private:
    void LoginBranch(const std::string& address, const std::string& nick, bool isRequest);
    void SetStatusPanel(int panel, std::string text);
    bool IsLocalAddress(const std::string& address) const;
    // The broadcast out of every interface, then every extra announce
    // address (AnnounceDestinations); throws the first SendError after all
    // were tried.
    void SendToEveryone(const std::string& datagram);

    DatagramTransport& transport_;
    AnnounceTimer& timer_;
    MessengerView& view_;
    EventLog& log_;
    const Clock& clock_;
    PeerGrid grid_;

    std::string nickName_;  // configured nickname
    std::string myNick_;    // nickname in force on the network
    std::array<std::string, kLocalIpSlots> localIPs_;
    std::string selfEchoIP_;
    int selectedRow_ = -1;
    std::array<std::string, 2> statusPanels_;
    std::vector<std::string> announceTo_;
};

}  // namespace tolvane
