#pragma once
// The presence and chat logic of the main window, free of widgets and
// sockets: the datagram receiver, the login announcements and the peer table,
// chat lines, and the choice of the chat partner. The window (or a test)
// supplies a MessengerHost for everything that touches the outside world.
//
// Everything here runs on the GUI thread, one datagram or user action at a
// time, so nothing is locked.

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/eventlog.h"
#include "core/peergrid.h"

namespace tolvane {

constexpr int kLocalIpSlots = 10;
constexpr int kTimer1IntervalMs = 30000;
constexpr const char* kAnonymous = "무명";

// A datagram could not be sent.
class SendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MessengerHost {
public:
    virtual ~MessengerHost() = default;
    // One datagram to address:port ("255.255.255.255" broadcasts). The reply
    // port is always the fixed 8123, never a datagram's source port. Throws
    // SendError on failure.
    virtual void SendDatagram(const std::string& address, int port, const std::string& bytes) = 0;
    // This host's name; false when it cannot be read.
    virtual bool ReadHostName(std::string& name) = 0;
    // The host's own IPv4 addresses, non-loopback first, in interface order.
    virtual std::vector<std::string> LocalAddresses() = 0;
    // Stops Timer1 and starts it again with its 30 s interval.
    virtual void RestartTimer1() = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    // Brings the main window up in the bottom right corner.
    virtual void ChattingClick() = 0;
    // A memo arrived as a datagram: a memo window for it, shown and focused.
    virtual void OpenReceivedMemo(const std::string& peerName, const std::string& peerAddress,
                                  const std::string& text) = 0;
    // Refreshes the tray icon (at every Timer1 tick).
    virtual void RefreshTrayIcon() = 0;
    // Status panel 0 or 1 changed (panel 2 is the event log's).
    virtual void StatusPanelChanged(int panel) = 0;
    // The chosen row changed: the grid must repaint its highlight.
    virtual void SelectionChanged() = 0;
};

class Messenger {
public:
    Messenger(MessengerHost& host, EventLog& log, const Clock& clock);

    // --- datagram receiver ---------------------------------------------------
    // One datagram from `address` (dotted IPv4). Never throws: a failure ends
    // the handling of this datagram only.
    void IdUDPServer1UDPRead(std::string_view bytes, const std::string& address);

    // --- presence and peer table --------------------------------------------
    void ButtonLoginClick();
    void AddPeer(const std::string& address, const std::string& nick, bool reply);
    void RemovePeer(const std::string& address);
    void OwnEchoTest(const std::string& address);
    void Timer1Timer();
    // The broadcast of the exit command.
    void SendLogout();

    // --- chat lines ----------------------------------------------------------
    // The "Send" button or Enter in the input line. `edit` is the input
    // line's text; it is cleared when the line went out (or was empty).
    void SendChatRequest(std::string& edit);
    void SendChatLine(const std::string& address, int port, std::string& edit);

    // --- partner choice ------------------------------------------------------
    void StringGrid1SelectCell(int column, int row);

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

    MessengerHost& host_;
    EventLog& log_;
    const Clock& clock_;
    PeerGrid grid_;

    std::string nickName_;  // configured nickname
    std::string myNick_;    // nickname in force on the network
    std::array<std::string, kLocalIpSlots> localIPs_;
    std::string selfEchoIP_;
    int selectedRow_ = -1;
    std::array<std::string, 2> statusPanels_;
};

}  // namespace tolvane
