/*
 * Binds the messenger core, the event log, the UDP and TCP endpoints, the receiving server and the
 * memo inbox together on the GUI thread, and turns the core's hooks and view calls into Qt signals
 * for any number of windows. The constructor only wires things up; Open() binds the sockets and
 * Start() logs the welcome, reads the settings and announces. An accepted connection becomes an
 * IncomingMemo handle that goes to the receiving server first and then to the inbox. Outgoing
 * sends are OutgoingMemo children kept in sends_ through QPointer, so a send that deleted itself
 * simply reads as null there.
 */
#include "session/session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>

#include "config/settings.h"
#include "core/announcelist.h"
#include "core/memorules.h"
#include "core/modulepath.h"
#include "core/peerage.h"
#include "session/incomingmemo.h"
#include "session/incomingserver.h"
#include "session/memobatch.h"
#include "session/memoinbox.h"
#include "session/outgoingmemo.h"
#include "session/udptransport.h"

namespace tolvane {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The dotted IPv4 address of a connected socket's peer; empty when unknown.
QString PeerAddressOf(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
    } else if (peer.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) ::inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
    }
    return QString::fromLatin1(text);
}
// LOG.TXT beside the executable when the program runs portable, else in the
// user's state folder (made when missing).
std::string DefaultLogFilePath() {
    const std::string path = LogFilePathFor(ModuleFolderPath());
    // Makes the log's parent folder, not the file itself; mkpath succeeds when the folder already
    // exists.
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    return path;
}

// DOWN beside the executable when the program runs portable, else the
// folder Tolvane in the user's download folder. Made when the first file
// arrives.
std::string DefaultDownFolder() {
    const std::string folder = ModuleFolderPath();
    if (IsPortableFolder(folder)) return ModuleFolderPath("DOWN");
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // No download location known: the home folder stands in, so the result is never a bare
    // "/Tolvane".
    if (downloads.isEmpty()) downloads = QDir::homePath();
    return (downloads + QStringLiteral("/Tolvane")).toStdString();
}

}  // namespace

Session::Session(SessionOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &systemClock_),
      udp_(this),
      tcp_(this),
      inbox_(new MemoInbox(this)) {
    // The transport from the options is used as given and not owned. Otherwise the session owns a
    // UdpTransport over udp_, which must exist before transport_ points at it.
    if (!options_.transport) ownTransport_ = std::make_unique<UdpTransport>(udp_);
    transport_ = options_.transport ? options_.transport : ownTransport_.get();
    // logFilePath_ has to be settled here because log_ is built from it on the next line.
    logFilePath_ = options_.logFilePath.empty() ? DefaultLogFilePath() : options_.logFilePath;
    log_ = std::make_unique<EventLog>(*clock_, logFilePath_);
    // The core's hooks have one observer, the session; the windows follow
    // its signals, as many as want to.
    log_->onLineAdded = [this](const std::string& line, bool) { emit eventLineAdded(Q(line)); };
    // Status panel 2 belongs to the event log; StatusPanelText() answers panel 2 from the log in
    // the same way.
    log_->onStatusText = [this](const std::string& text) { emit statusPanelChanged(2, Q(text)); };
    // The session itself is passed as the messenger's announce timer and view, so the core's calls
    // land in the overrides further down.
    AnnounceTimer& timer = *this;
    MessengerView& view = *this;
    messenger_ = std::make_unique<Messenger>(*transport_, timer, view, *log_, *clock_);
    messenger_->Grid().onChanged = [this] { emit peersChanged(); };

    connect(inbox_, &MemoInbox::memoToShow, this, &Session::memoArrived);
    connect(inbox_, &MemoInbox::memoWaiting, this, &Session::memoWaiting);
    // A memo the inbox had no room for leaves only this event line, naming its sender.
    connect(inbox_, &MemoInbox::memoDropped, this, [this](const QString& peerName) {
        log_->LogEvent(0, ("! Too many memos waiting: the memo from " + peerName +
                           " is in the list only")
                              .toStdString());
    });

    downFolder_ = options_.downFolder.empty() ? DefaultDownFolder() : options_.downFolder;
    // The receiving server says on standard error itself when it stops for
    // good; the event list hears it from here, on the GUI thread.
    auto failed = [this](const std::string& reason) {
        const QString text = Q(reason);
        QMetaObject::invokeMethod(
            this, [this, text] { ReceiveLoopFailed(text); }, Qt::QueuedConnection);
    };
    // downFolder_ must be chosen before the server is built, because the server receives it here.
    incoming_ = std::make_unique<IncomingServer>(downFolder_, options_.transferSilenceMs, failed,
                                                 IncomingServer::Hooks{options_.receivedFileSink});
    announceTimer_.setInterval(options_.announceIntervalMs);
    connect(&announceTimer_, &QTimer::timeout, this, &Session::AnnounceTick);
    connect(&udp_, &UdpEndpoint::datagramReceived, this, &Session::DatagramArrived);
    connect(&tcp_, &TcpListener::connectionArrived, this, &Session::ConnectionArrived);
}

// Windows may still hold these pointers, but deleting each send here joins its thread before the
// session's members go. incoming_ is reset while the handles it reports to still exist, and the
// hooks are cleared so that no late callback emits on a half-destroyed session.
Session::~Session() {
    // Sends stop first (they may still post to the session), then the
    // receiving side stops while the handles still exist.
    for (const QPointer<OutgoingMemo>& send : sends_)
        if (send) send->Stop();
    // A send already gone yields a null pointer here, and deleting null does nothing.
    for (const QPointer<OutgoingMemo>& send : sends_) delete send.data();
    sends_.clear();
    incoming_.reset();
    log_->onLineAdded = nullptr;
    log_->onStatusText = nullptr;
    messenger_->Grid().onChanged = nullptr;
}

void Session::Open() {
    udp_.Open(options_.udpPort, options_.listenAddress);
    tcp_.Open(options_.tcpPort, options_.listenAddress);
}

void Session::Start() {
    // A second call does nothing, so there is no second welcome line and no second announcement.
    if (started_) return;
    started_ = true;
    log_->LogEvent(1, "Welcome Tolvane");
    // A settings problem goes both to standard error and to the event list, prefixed with "!".
    if (const QString problem = SettingsProblem(); !problem.isEmpty()) {
        std::fprintf(stderr, "Tolvane: %s\n", qPrintable(problem));
        log_->LogEvent(0, "! " + problem.toStdString());
    }
    notify_ = ReadNotify();
    UseAnnounceList(ReadAnnounceTo().toStdString());
    StartWithNickname(ReadLoginID().toStdString());
}

void Session::UseAnnounceList(const std::string& text) {
    AnnounceList list = ParseAnnounceList(text);
    if (std::string problems = AnnounceListProblems(list); !problems.empty())
        log_->LogEvent(1, problems);
    messenger_->SetAnnounceTo(std::move(list.addresses));
}

void Session::StartWithNickname(const std::string& nick) {
    messenger_->SetNickName(nick);
    // With no nickname the program starts silent; nothing is announced until a nickname is set.
    if (nick.empty()) return;
    try {
        messenger_->Announce();
    } catch (const SendError&) {
        // No network yet: the program still starts; the next announcement
        // (the dialog's OK) tries again.
    }
}

void Session::Shutdown() {
    announceTimer_.stop();
    // Sends are only asked to stop here. Each one still delivers finished() later, and the handler
    // in SendMemo then logs it and deletes it.
    for (const QPointer<OutgoingMemo>& send : sends_)
        if (send) send->Stop();
    tcp_.Close();
    udp_.Close();
    try {
        messenger_->SendLogout();
    } catch (const SendError&) {
        // Nothing more can be done on the way out.
    }
}

// The message is copied into a queued call, so the log is touched only on the session's thread,
// whichever thread calls this.
void Session::LogFromAnyThread(int toFile, const QString& message) {
    QMetaObject::invokeMethod(
        this, [this, toFile, message] { log_->LogEvent(toFile, message.toStdString()); },
        Qt::QueuedConnection);
}

void Session::AnnounceTick() {
    try {
        messenger_->AnnounceTick();
    } catch (const std::exception& e) {
        emit failureOccurred(Q(e.what()));
    }
}

void Session::DatagramArrived(const QByteArray& bytes, const QString& address) {
    messenger_->DatagramArrived(std::string_view(bytes.constData(), bytes.size()),
                                address.toStdString());
}

void Session::ConnectionArrived(qintptr descriptor) {
    const int fd = static_cast<int>(descriptor);
    const QString address = PeerAddressOf(fd);
    auto* incoming = new IncomingMemo(address, this);
    // The server may refuse, for example when too many connections run at once. The handle is then
    // deleted before the inbox ever hears of it, so nothing is shown.
    if (!incoming_->Add(fd, incoming)) {
        delete incoming;  // too many at once: refused, nothing shown
        return;
    }
    // Reports are queued to the handle, so the inbox follows it before the
    // first one is delivered.
    inbox_->AddTransfer(incoming, PeerName(address), address);
    // This connection is made after the inbox's own, and deleteLater waits for the event loop
    // anyway. The inbox's ended handler can therefore still read the handle's FailureReason().
    connect(incoming, &IncomingMemo::ended, incoming, &QObject::deleteLater);
}

void Session::ReceiveLoopFailed(const QString& reason) {
    log_->LogEvent(0, "! " + reason.toStdString());
}

// --- memos ---------------------------------------------------------------------

OutgoingMemo* Session::SendMemo(const QString& address, const QString& text,
                                const QStringList& paths) {
    auto* memo = new OutgoingMemo(address, options_.peerTransferPort, this);
    // Null entries are pruned on every new send, so sends_ holds only sends that still exist plus
    // the new one.
    sends_.erase(std::remove_if(sends_.begin(), sends_.end(),
                                [](const QPointer<OutgoingMemo>& s) { return s.isNull(); }),
                 sends_.end());
    sends_.push_back(memo);
    const QString peer = PeerName(address);
    // The file count is captured now because the log line is written when the send finishes, after
    // paths is gone.
    const int files = int(paths.size());
    connect(memo, &OutgoingMemo::finished, this,
            [this, memo, peer, address, files](OutgoingMemo::Result result) {
                // The outcome stays in the event list whether or not a
                // window still follows the send.
                switch (result) {
                    case OutgoingMemo::Result::Completed:
                        log_->LogEvent(0, QStringLiteral("T>[%1]: memo sent with %2 file(s)")
                                              .arg(peer)
                                              .arg(files)
                                              .toStdString());
                        break;
                    case OutgoingMemo::Result::Stopped:
                        log_->LogEvent(0, QStringLiteral("T>[%1]: memo stopped")
                                              .arg(peer)
                                              .toStdString());
                        break;
                    case OutgoingMemo::Result::Failed:
                    case OutgoingMemo::Result::ConnectFailed:
                        log_->LogEvent(0, QStringLiteral("! T>[%1]: memo to %2 failed")
                                              .arg(peer, address)
                                              .toStdString());
                        break;
                }
                // sendEnded is the last moment a window may use this pointer; the object is
                // deleted on the next pass of the event loop.
                emit sendEnded(memo);
                memo->deleteLater();
            });
    memo->Start(text, paths);
    return memo;
}

MemoBatch* Session::SendMemoToPeers(const std::vector<PeerEntry>& peers, const QString& text,
                                    const QStringList& paths) {
    const MemoRoute route = ChooseMemoRoute(text.toStdString(), !paths.isEmpty());
    // Only the Datagram and Transfer routes build a batch; any other route returns null and sends
    // nothing.
    if (route != MemoRoute::Datagram && route != MemoRoute::Transfer) return nullptr;
    auto* batch = new MemoBatch(*this, peers, text, paths, route == MemoRoute::Transfer, this);
    // The batch deletes itself once finished, so a caller must not keep the returned pointer past
    // that signal.
    connect(batch, &MemoBatch::finished, batch, &QObject::deleteLater);
    batch->Start();
    return batch;
}

int Session::RunningSends() const {
    // A send counts only while its object exists and its thread is still joinable, that is, until
    // Finish has joined it.
    return int(std::count_if(sends_.begin(), sends_.end(), [](const QPointer<OutgoingMemo>& s) {
        return s && s->Running();
    }));
}

void Session::ReleaseMemo(InboxMemo* memo) { inbox_->Release(memo); }

bool Session::OpenWaitingMemo() { return inbox_->OpenNewestWaiting(); }

// --- state -----------------------------------------------------------------------

QString Session::NickName() const { return Q(messenger_->NickName()); }

void Session::SetNickName(const QString& nick) { messenger_->SetNickName(nick.toStdString()); }

QString Session::MyNick() const { return Q(messenger_->MyNick()); }

std::vector<PeerEntry> Session::PeerList() const {
    const PeerGrid& grid = messenger_->Grid();
    const LocalMillis now = clock_->Now();
    std::vector<PeerEntry> peers;
    peers.reserve(size_t(grid.RowCount()));
    // Rows are read from 1 on, and rows with an empty address are skipped, so the reserve may ask
    // for more room than is used.
    for (int row = 1; row < grid.RowCount(); ++row) {
        if (grid.Cell(kAddressColumn, row).empty()) continue;
        peers.push_back({Q(grid.Cell(kNickColumn, row)), Q(grid.Cell(kAddressColumn, row)),
                         HeardRecently(grid.Cell(kTimeColumn, row), now)});
    }
    return peers;
}

QString Session::PeerName(const QString& address) const {
    return Q(messenger_->SenderName(address.toStdString()));
}

const std::deque<std::string>& Session::EventLines() const { return log_->Lines(); }

QString Session::StatusPanelText(int panel) const {
    if (panel == 2) return Q(log_->StatusText());
    return Q(messenger_->StatusPanel(panel));
}

void Session::RestartAnnounceTimer() {
    announceTimer_.stop();
    // start() with the interval restarts the countdown, so the next tick comes one full interval
    // after this call.
    announceTimer_.start(options_.announceIntervalMs);
}

void Session::ShowMessage(const std::string& text) { emit messageRequested(Q(text)); }

void Session::BringUpMainWindow() { emit mainWindowRequested(); }

void Session::OpenReceivedMemo(const std::string& peerName, const std::string& peerAddress,
                               const std::string& text) {
    // A datagram memo enters the inbox already complete, with its whole text and no files.
    inbox_->AddDatagramMemo(Q(peerName), Q(peerAddress), Q(text));
}

void Session::RefreshTrayIcon() { emit trayRefreshRequested(); }

void Session::StatusPanelChanged(int panel) {
    emit statusPanelChanged(panel, Q(messenger_->StatusPanel(panel)));
}

void Session::ChatLineReceived(const std::string& nick, const std::string& text) {
    emit chatLineReceived(Q(nick), Q(text));
}

void Session::PartnerChanged() { emit partnerChanged(messenger_->SelectedRow()); }

}  // namespace tolvane
