#pragma once
// A stand-in for the network, the announcement tick and the user that records everything the messenger asks of the outside
// world, for the presence, chat and receiver tests.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/messengerports.h"

namespace tolvane::testing {

struct SentDatagram {
    std::string address;
    int port = 0;
    std::string bytes;
    int interfaceIndex = 0;  // 0: left to the routing table
    bool operator==(const SentDatagram&) const = default;
};

struct OpenedMemo {
    std::string peerName;
    std::string peerAddress;
    std::string text;
    bool operator==(const OpenedMemo&) const = default;
};

class FakeMessengerHost final : public DatagramTransport, public AnnounceTimer, public MessengerView {
public:
    void SendDatagram(const std::string& address, int port, const std::string& bytes) override {
        SendDatagramVia(0, address, port, bytes);
    }
    void SendDatagramVia(int interfaceIndex, const std::string& address, int port,
                         const std::string& bytes) override {
        if (beforeSend) beforeSend();
        if (failSends || failAddresses.count(address) || failInterfaces.count(interfaceIndex))
            throw SendError("network is unreachable");
        sent.push_back({address, port, bytes, interfaceIndex});
    }
    bool ReadHostName(std::string& name) override {
        if (!hostNameReadable) return false;
        name = "testhost";
        return true;
    }
    std::vector<std::string> LocalAddresses() override { return localAddresses; }
    std::vector<NetworkInterface> Interfaces() override { return interfaces; }
    void RestartAnnounceTimer() override { ++timerRestarts; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void BringUpMainWindow() override { ++chattingClicks; }
    void OpenReceivedMemo(const std::string& peerName, const std::string& peerAddress,
                          const std::string& text) override {
        memos.push_back({peerName, peerAddress, text});
    }
    void RefreshTrayIcon() override { ++trayRefreshes; }
    void StatusPanelChanged(int panel) override { panelChanges.push_back(panel); }
    void PartnerChanged() override { ++selectionRepaints; }

    // What the host answers.
    bool hostNameReadable = true;
    std::vector<std::string> localAddresses = {"10.0.0.5"};
    bool failSends = false;
    std::set<std::string> failAddresses;  // sends to these fail
    std::vector<NetworkInterface> interfaces;  // none: broadcasts follow the routing table
    std::set<int> failInterfaces;             // sends out of these fail
    std::function<void()> beforeSend;

    // What the messenger did.
    std::vector<SentDatagram> sent;
    std::vector<std::string> messages;
    std::vector<OpenedMemo> memos;
    std::vector<int> panelChanges;
    int timerRestarts = 0;
    int chattingClicks = 0;
    int trayRefreshes = 0;
    int selectionRepaints = 0;
};

}  // namespace tolvane::testing
