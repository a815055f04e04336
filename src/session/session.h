#pragma once
// One running copy of the messenger, without any window: it owns the UDP
// endpoint, the TCP listener, the event log, the presence and chat logic,
// the memo inbox and the memo transfers both ways, and reads and writes its
// settings. It is the one way in: the windows call it and follow its
// signals; none of them holds the messenger, the log or a socket, and none
// of them opens one.
//
// Everything here lives on the GUI thread. Worker threads reach it only
// through queued calls (LogFromAnyThread, the transfer handles' signals).

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <memory>
#include <string>
#include <vector>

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

// A peer as the choosers and menus list it.
struct PeerEntry {
    QString nick;
    QString address;
    bool recent = false;  // heard within the last minute
};

class IncomingMemo;
class IncomingServer;
class InboxMemo;
class MemoBatch;
class MemoInbox;
class OutgoingMemo;

class Session : public QObject, private AnnounceTimer, private MessengerView {
    Q_OBJECT
public:
    explicit Session(SessionOptions options = {});
    ~Session() override;

    // Opens UDP, then TCP. Throws std::runtime_error naming the port and the
    // reason when one cannot be opened.
    void Open();
    // The start of a run: the welcome line, what is wrong with the settings
    // file (standard error and the event list), then the stored announce
    // list, notification switch and nickname, and the first announcement.
    // Once per session; later calls do nothing.
    void Start();
    // The extra announce addresses as the settings file holds them; what
    // cannot be used is named in one event line.
    void UseAnnounceList(const std::string& text);
    // Puts `nick` in force and, when there is one, announces it. A broadcast
    // the system refuses now (no network yet) is not an error: the next
    // announcement tries again.
    void StartWithNickname(const std::string& nick);
    // The exit: tick off, every send stopped, TCP and UDP closed (we do not
    // hear our own logout), then one "REQ LOGOUT" broadcast. Never waits for
    // a transfer.
    void Shutdown();

    // --- presence and chat (GUI thread; SendError may leave these) ----------
    void Announce() { messenger_->Announce(); }
    void SendChatToPartner(std::string& edit) { messenger_->SendChatToPartner(edit); }
    void ChoosePartner(int row) { messenger_->ChoosePartner(row); }
    // The configured nickname; SetNickName takes effect at the next
    // announcement.
    QString NickName() const;
    void SetNickName(const QString& nick);
    // The nickname in force on the network.
    QString MyNick() const;
    int SelectedRow() const { return messenger_->SelectedRow(); }
    // The peer list's own cursor (the row last clicked or reached by key).
    void MovePeerCursor(int row) { messenger_->Grid().MoveCursor(row); }
    // The peer table, read only, for the peer list's drawing.
    const PeerGrid& Peers() const { return messenger_->Grid(); }
    // The peers in table order (the table is sorted as the peer list shows it).
    std::vector<PeerEntry> PeerList() const;
    // The nickname of the peer at `address`, or "무명".
    QString PeerName(const QString& address) const;
    const Clock& Time() const { return *clock_; }

    // --- event list ---------------------------------------------------------------
    void LogEvent(int toFile, const std::string& message) { log_->LogEvent(toFile, message); }
    // From any thread: the line is added on the GUI thread.
    void LogFromAnyThread(int toFile, const QString& message);
    const std::deque<std::string>& EventLines() const;
    // Status panels 0 (nickname), 1 (partner) and 2 (latest logged line).
    QString StatusPanelText(int panel) const;
    // Where LOG.TXT is.
    const std::string& LogFilePath() const { return logFilePath_; }

    // --- memos ------------------------------------------------------------------
    // A short memo as one datagram; throws SendError (the line stays logged).
    void SendMemoDatagram(const std::string& address, const std::string& text) {
        messenger_->SendMemoDatagram(address, text);
    }
    // Starts a memo transfer to `address` (text and/or files, full paths).
    // The session owns it: its outcome reaches the event list whether or
    // not a window still follows the handle, which stays valid until its
    // `finished` has been delivered.
    OutgoingMemo* SendMemo(const QString& address, const QString& text, const QStringList& paths);
    // One memo to several peers: one memo per peer on the wire, each by the
    // same rule as for one. Null when the memo cannot go (empty or too long:
    // see ChooseMemoRoute). The batch is the session's and goes after its
    // `finished` has been delivered.
    MemoBatch* SendMemoToPeers(const std::vector<PeerEntry>& peers, const QString& text,
                               const QStringList& paths);
    // Transfers still running.
    int RunningSends() const;
    // The window showing `memo` is gone: the next waiting memo may open.
    void ReleaseMemo(InboxMemo* memo);
    // Opens the newest waiting memo beyond the window limit (its
    // notification was clicked). False when none waits.
    bool OpenWaitingMemo();
    const MemoInbox& Inbox() const { return *inbox_; }
    // The folder received attachments are stored in.
    const std::string& DownFolder() const { return downFolder_; }

    // --- settings -------------------------------------------------------------------
    // Whether received chat lines and memos are announced by desktop
    // notifications while the main window is hidden.
    bool NotifyEnabled() const { return notify_; }
    void SetNotifyEnabled(bool on) { notify_ = on; }

    // --- for tests and diagnostics ---------------------------------------------------
    bool AnnounceTimerActive() const { return announceTimer_.isActive(); }
    // Runs one announcement tick now, as the timer would.
    void AnnounceTickNow() { AnnounceTick(); }
    quint16 DatagramPort() const { return udp_.LocalPort(); }
    quint16 TransferPort() const { return tcp_.serverPort(); }
    bool IsOpen() const { return udp_.IsOpen() && tcp_.IsListening(); }

signals:
    // --- what the windows follow ------------------------------------------------
    void peersChanged();
    void eventLineAdded(const QString& line);
    void statusPanelChanged(int panel, const QString& text);
    void partnerChanged(int row);
    // A chat line arrived that does not ask for the main window.
    void chatLineReceived(const QString& nick, const QString& text);
    // A received memo gets its window now; call ReleaseMemo when it is gone.
    void memoArrived(tolvane::InboxMemo* memo);
    // A received memo waits for a window (the limit of open ones is reached).
    void memoWaiting(const QString& peerName, const QString& text);
    // A memo transfer started by SendMemo has ended.
    void sendEnded(tolvane::OutgoingMemo* memo);
    void messageRequested(const QString& text);
    // A failure nobody asked about directly (a tick's announcement failing
    // other than by the network), for the standard error display.
    void failureOccurred(const QString& text);
    void mainWindowRequested();
    void trayRefreshRequested();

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
    void ReceiveLoopFailed(const QString& reason);

    SessionOptions options_;
    SystemClock systemClock_;
    const Clock* clock_;
    UdpEndpoint udp_;
    TcpListener tcp_;
    std::unique_ptr<DatagramTransport> ownTransport_;
    DatagramTransport* transport_;
    std::string logFilePath_;
    std::unique_ptr<EventLog> log_;
    std::unique_ptr<Messenger> messenger_;
    QTimer announceTimer_;
    std::string downFolder_;
    bool notify_ = true;
    bool started_ = false;
    MemoInbox* inbox_;
    std::vector<QPointer<OutgoingMemo>> sends_;
    std::unique_ptr<IncomingServer> incoming_;
};

}  // namespace tolvane
