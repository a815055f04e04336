#include "notify/desktopnotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <utility>

namespace tolvane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The key of the action a click on the notification's body invokes.
const QString kDefaultAction = QStringLiteral("default");

}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent)
    : DesktopNotifier(QDBusConnection::sessionBus(), parent) {}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
    showInTray = [this](const QString& title, const QString& body) {
        if (tray_ && tray_->isVisible()) tray_->showMessage(title, body, tray_->icon(), kExpireMs);
    };
    if (!bus_.isConnected()) return;
    // Naming the service makes the bus deliver only the signals of its
    // current owner; every other program's notifications have ids of their
    // own, so only ours are acted on.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(OnActionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(OnNotificationClosed(uint, uint)));
}

void DesktopNotifier::SetTray(QSystemTrayIcon* tray) {
    if (tray_) disconnect(tray_, &QSystemTrayIcon::messageClicked, this, &DesktopNotifier::clicked);
    tray_ = tray;
    if (tray_) connect(tray_, &QSystemTrayIcon::messageClicked, this, &DesktopNotifier::clicked);
}

void DesktopNotifier::Show(const QString& title, const QString& body) {
    if (!bus_.isConnected()) {
        showInTray(title, body);
        return;
    }
    waiting_ = Notification{title, body};
    if (!callUnderWay_) SendNext();
}

void DesktopNotifier::SendNext() {
    if (!waiting_) return;
    if (!bodyMarkup_) {
        AskCapabilities();
        return;
    }
    Notification next = std::move(*waiting_);
    waiting_.reset();
    SendNotify(next);
}

// Servers that read the body as markup would take a "<" or "&" of a received
// line as the start of a tag or an entity (and some load images named in
// one), so the body must be escaped for them and for them only.
void DesktopNotifier::AskCapabilities() {
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                      QStringLiteral("GetCapabilities"));
    Watch(bus_.asyncCall(ask, kCallTimeoutMs), [this](const QDBusPendingCall& call) {
        QDBusPendingReply<QStringList> reply(call);
        if (reply.isError()) {
            // Nobody owns the name (or the owner failed): the balloon shows
            // what waited. The next Show asks again, as a service may start
            // later in the session.
            if (waiting_) {
                Notification failed = std::move(*waiting_);
                waiting_.reset();
                Fail(failed);
            }
            return;
        }
        bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
        SendNext();
    });
}

void DesktopNotifier::SendNotify(const Notification& notification) {
    const QString body = *bodyMarkup_ ? notification.body.toHtmlEscaped() : notification.body;
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry)},
        {QStringLiteral("category"), QStringLiteral("im.received")},
        {QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)},  // normal
    };
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    notify << QString::fromLatin1(kAppName) << shownId_ << QString::fromLatin1(kIconName)
           << notification.title << body
           << QStringList{kDefaultAction, QString::fromLatin1(kActionLabel)} << hints << kExpireMs;
    Watch(bus_.asyncCall(notify, kCallTimeoutMs),
          [this, notification](const QDBusPendingCall& call) {
              QDBusPendingReply<uint> reply(call);
              if (reply.isError())
                  Fail(notification);
              else
                  shownId_ = reply.value();
              SendNext();
          });
}

// The service did not take the notification: the balloon shows it, and
// what was known of the service no longer holds (it may have gone, or
// another program may own the name next time).
void DesktopNotifier::Fail(const Notification& notification) {
    shownId_ = 0;
    bodyMarkup_.reset();
    if (showInTray) showInTray(notification.title, notification.body);
}

void DesktopNotifier::Watch(const QDBusPendingCall& call,
                            std::function<void(const QDBusPendingCall&)> done) {
    callUnderWay_ = true;
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                callUnderWay_ = false;
                done(*finished);
            });
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& actionKey) {
    if (id != 0 && id == shownId_ && actionKey == kDefaultAction) emit clicked();
}

void DesktopNotifier::OnNotificationClosed(uint id, uint /*reason*/) {
    // Gone from the screen: the next notification is a new one rather than
    // the replacement of one the service has forgotten.
    if (id != 0 && id == shownId_) shownId_ = 0;
}

}  // namespace tolvane
