#include "session/session.h"

#include <unistd.h>

#include "core/modulepath.h"
#include "session/udptransport.h"

namespace tolvane {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

Session::Session(SessionOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &systemClock_),
      udp_(this),
      tcp_(this) {
    if (!options_.transport) ownTransport_ = std::make_unique<UdpTransport>(udp_);
    transport_ = options_.transport ? options_.transport : ownTransport_.get();
    log_ = std::make_unique<EventLog>(
        *clock_, options_.logFilePath.empty() ? ModuleFolderPath("LOG.TXT") : options_.logFilePath);
    AnnounceTimer& timer = *this;
    MessengerView& view = *this;
    messenger_ = std::make_unique<Messenger>(*transport_, timer, view, *log_, *clock_);

    announceTimer_.setInterval(options_.announceIntervalMs);
    connect(&announceTimer_, &QTimer::timeout, this, &Session::AnnounceTick);
    connect(&udp_, &UdpEndpoint::datagramReceived, this, &Session::DatagramArrived);
    connect(&tcp_, &TcpListener::connectionArrived, this, &Session::ConnectionArrived);
}

Session::~Session() = default;

void Session::Open() {
    udp_.Open(options_.udpPort, options_.listenAddress);
    tcp_.Open(options_.tcpPort, options_.listenAddress);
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
    // Transfers are not served yet: refuse rather than let the peer believe
    // its memo arrived.
    ::close(static_cast<int>(descriptor));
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

void Session::PartnerChanged() { emit partnerChanged(messenger_->SelectedRow()); }

}  // namespace tolvane
