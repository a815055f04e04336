#pragma once
// One running copy of the messenger, without any window: it owns the UDP
// endpoint, the TCP listener, the event log, the presence and chat logic and
// the memo transfers, and tells the windows what to show through signals.
// The windows are views: they call it and follow its signals; none of them
// opens a socket.
//
// Everything here lives on the GUI thread. Worker threads reach it only
// through queued calls (LogFromAnyThread, the transfer signals).

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/datagram.h"
#include "core/eventlog.h"
#include "core/filesink.h"
#include "core/messenger.h"
#include "net/tcplistener.h"
#include "net/udpendpoint.h"

namespace tolvane {

struct SessionOptions {
    quint16 udpPort = kUdpPort;
    quint16 tcpPort = kUdpPort + 1;
    // Both ports listen on this address (127.0.0.1 keeps a test on loopback).
    QHostAddress listenAddress = QHostAddress(QHostAddress::AnyIPv4);
    std::string logFilePath;                 // empty: LOG.TXT beside the executable
    const Clock* clock = nullptr;            // null: the system clock
    DatagramTransport* transport = nullptr;  // null: datagrams go out by the UDP endpoint
    int announceIntervalMs = kAnnounceIntervalMs;
    // Where memo transfers go on a peer (tests point it at a local listener).
    quint16 peerTransferPort = kUdpPort + 1;
    std::string downFolder;  // empty: DOWN beside the executable
    // A transfer connection silent for this long is closed.
    int transferSilenceMs = 10'000;
    // Where received files are written; empty: straight to their descriptors
    // (a test puts a slow disk in between).
    FileSinkFactory receivedFileSink;
};

class IncomingMemo;
class IncomingServer;

class Session : public QObject, private AnnounceTimer, private MessengerView {
    Q_OBJECT
public:
    explicit Session(SessionOptions options = {});
    ~Session() override;

    // Opens UDP, then TCP. Throws std::runtime_error naming the port and the
    // reason when one cannot be opened.
    void Open();
    // The extra announce addresses as the settings file holds them; what
    // cannot be used is named in one event line.
    void UseAnnounceList(const std::string& text);
    // Puts the stored nickname in force and, when there is one, announces it.
    // A broadcast the system refuses now (no network yet) is not an error:
    // the next announcement tries again.
    void StartWithNickname(const std::string& nick);
    // The exit: tick off, TCP and UDP closed (we do not hear our own
    // logout), then one "REQ LOGOUT" broadcast.
    void Shutdown();

    // --- what the windows ask for (GUI thread; SendError may leave these) ----
    void Announce() { messenger_->Announce(); }
    void SendChatToPartner(std::string& edit) { messenger_->SendChatToPartner(edit); }
    void SendMemoDatagram(const std::string& address, const std::string& text) {
        messenger_->SendMemoDatagram(address, text);
    }
    void ChoosePartner(int row) { messenger_->ChoosePartner(row); }
    void LogEvent(int toFile, const std::string& message) { log_->LogEvent(toFile, message); }
    // From any thread: the line is added on the GUI thread.
    void LogFromAnyThread(int toFile, const QString& message);

    // --- state ---------------------------------------------------------------
    Messenger& Core() { return *messenger_; }
    const Messenger& Core() const { return *messenger_; }
    EventLog& Log() { return *log_; }
    const Clock& Time() const { return *clock_; }
    UdpEndpoint& Udp() { return udp_; }
    TcpListener& Tcp() { return tcp_; }
    bool AnnounceTimerActive() const { return announceTimer_.isActive(); }
    quint16 PeerTransferPort() const { return options_.peerTransferPort; }
    // The folder received attachments are stored in.
    const std::string& DownFolder() const { return downFolder_; }
    // Runs one announcement tick now, as the timer would.
    void AnnounceTickNow() { AnnounceTick(); }

signals:
    void messageRequested(const QString& text);
    // A failure nobody asked about directly (a tick's announcement failing
    // other than by the network), for the standard error display.
    void failureOccurred(const QString& text);
    void mainWindowRequested();
    void receivedMemoDatagram(const QString& peerName, const QString& peerAddress,
                              const QString& text);
    void trayRefreshRequested();
    void statusPanelChanged(int panel, const QString& text);
    void partnerChanged(int row);
    // A chat line arrived that does not ask for the main window.
    void chatLineReceived(const QString& nick, const QString& text);
    // A transfer connection was accepted. The handle reports what arrives;
    // it is deleted after its `ended` signal.
    void incomingMemoStarted(tolvane::IncomingMemo* incoming);

private:
    // AnnounceTimer
    void RestartAnnounceTimer() override;
    // MessengerView
    void ShowMessage(const std::string& text) override;
    void BringUpMainWindow() override;
    void OpenReceivedMemo(const std::string& peerName, const std::string& peerAddress,
                          const std::string& text) override;
    void RefreshTrayIcon() override;
    void StatusPanelChanged(int panel) override;
    void PartnerChanged() override;
    void ChatLineReceived(const std::string& nick, const std::string& text) override;

    void AnnounceTick();
    void DatagramArrived(const QByteArray& bytes, const QString& address);
    void ConnectionArrived(qintptr descriptor);

    SessionOptions options_;
    SystemClock systemClock_;
    const Clock* clock_;
    UdpEndpoint udp_;
    TcpListener tcp_;
    std::unique_ptr<DatagramTransport> ownTransport_;
    DatagramTransport* transport_;
    std::unique_ptr<EventLog> log_;
    std::unique_ptr<Messenger> messenger_;
    QTimer announceTimer_;
    std::string downFolder_;
    std::unique_ptr<IncomingServer> incoming_;
};

}  // namespace tolvane
