#include "session/session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/announcelist.h"
#include "core/modulepath.h"
#include "session/incomingmemo.h"
#include "session/incomingserver.h"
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
    if (downloads.isEmpty()) downloads = QDir::homePath();
    return (downloads + QStringLiteral("/Tolvane")).toStdString();
}

}  // namespace

Session::Session(SessionOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &systemClock_),
      udp_(this),
      tcp_(this) {
    if (!options_.transport) ownTransport_ = std::make_unique<UdpTransport>(udp_);
    transport_ = options_.transport ? options_.transport : ownTransport_.get();
    log_ = std::make_unique<EventLog>(
        *clock_, options_.logFilePath.empty() ? DefaultLogFilePath() : options_.logFilePath);
    AnnounceTimer& timer = *this;
    MessengerView& view = *this;
    messenger_ = std::make_unique<Messenger>(*transport_, timer, view, *log_, *clock_);

    downFolder_ = options_.downFolder.empty() ? DefaultDownFolder() : options_.downFolder;
    incoming_ = std::make_unique<IncomingServer>(downFolder_, options_.transferSilenceMs, nullptr,
                                                 IncomingServer::Hooks{options_.receivedFileSink});
    announceTimer_.setInterval(options_.announceIntervalMs);
    connect(&announceTimer_, &QTimer::timeout, this, &Session::AnnounceTick);
    connect(&udp_, &UdpEndpoint::datagramReceived, this, &Session::DatagramArrived);
    connect(&tcp_, &TcpListener::connectionArrived, this, &Session::ConnectionArrived);
}

Session::~Session() {
    // Stop serving transfers while the handles still exist.
    incoming_.reset();
}

void Session::Open() {
    udp_.Open(options_.udpPort, options_.listenAddress);
    tcp_.Open(options_.tcpPort, options_.listenAddress);
}

void Session::UseAnnounceList(const std::string& text) {
    AnnounceList list = ParseAnnounceList(text);
    if (std::string problems = AnnounceListProblems(list); !problems.empty())
        log_->LogEvent(1, problems);
    messenger_->SetAnnounceTo(std::move(list.addresses));
}

void Session::StartWithNickname(const std::string& nick) {
    messenger_->SetNickName(nick);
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
    tcp_.Close();
    udp_.Close();
    try {
        messenger_->SendLogout();
    } catch (const SendError&) {
        // Nothing more can be done on the way out.
    }
}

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
    auto* incoming = new IncomingMemo(PeerAddressOf(fd), this);
    if (!incoming_->Add(fd, incoming)) {
        delete incoming;  // too many at once: refused, nothing shown
        return;
    }
    // Reports are queued to the handle, so the windows are connected before
    // the first one is delivered.
    emit incomingMemoStarted(incoming);
    connect(incoming, &IncomingMemo::ended, incoming, &QObject::deleteLater);
}

void Session::RestartAnnounceTimer() {
    announceTimer_.stop();
    announceTimer_.start(options_.announceIntervalMs);
}

void Session::ShowMessage(const std::string& text) { emit messageRequested(Q(text)); }

void Session::BringUpMainWindow() { emit mainWindowRequested(); }

void Session::OpenReceivedMemo(const std::string& peerName, const std::string& peerAddress,
                               const std::string& text) {
    emit receivedMemoDatagram(Q(peerName), Q(peerAddress), Q(text));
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
