#pragma once
// DesktopNotifier: one desktop notification at a time, through the desktop's
// notification service (org.freedesktop.Notifications on the session bus),
// so that notifications work on desktops without a notification area too.
// Where no service answers (no session bus, nobody owns the name, the call
// fails) the tray icon's balloon stands in.
//
// Each Show replaces the notification shown before (its replaces_id), so a
// burst of chat lines leaves one notification with the latest line rather
// than a stack. At most one call to the service is under way at a time; a
// Show that comes meanwhile waits, and a newer one takes its place. No call
// ever blocks the GUI thread.

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <optional>

class QDBusPendingCall;

namespace tolvane {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // The notification service on the user's session bus.
    explicit DesktopNotifier(QObject* parent = nullptr);
    // The service on `bus` (a disconnected one: no service at all).
    explicit DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    // Shows `body` under `title`. The body is shown as plain text, whatever
    // it holds.
    void Show(const QString& title, const QString& body);

    // The tray icon whose balloon stands in where no service answers; a click
    // on the balloon counts as a click on the notification.
    void SetTray(QSystemTrayIcon* tray);

    // How a notification is shown without a service; by default the tray
    // icon's balloon, while the icon is shown. Replaceable (tests).
    std::function<void(const QString& title, const QString& body)> showInTray;

    // The names the service sees, constant for every notification.
    static constexpr const char* kAppName = "Tolvane";
    static constexpr const char* kIconName = "tolvane";      // the icon theme's name
    static constexpr const char* kDesktopEntry = "tolvane";  // tolvane.desktop
    static constexpr const char* kActionLabel = "Open";
    static constexpr int kExpireMs = 8000;
    // A service that does not answer within this time counts as absent.
    static constexpr int kCallTimeoutMs = 5000;

signals:
    // The user activated the notification (or the balloon that stood in).
    void clicked();

private slots:
    void OnActionInvoked(uint id, const QString& actionKey);
    void OnNotificationClosed(uint id, uint reason);

private:
    struct Notification {
        QString title, body;
    };
    void SendNext();
    void AskCapabilities();
    void SendNotify(const Notification& notification);
    void Fail(const Notification& notification);
    void Watch(const QDBusPendingCall& call, std::function<void(const QDBusPendingCall&)> done);

    QDBusConnection bus_;
    QPointer<QSystemTrayIcon> tray_;
    std::optional<Notification> waiting_;  // the newest Show not yet sent
    bool callUnderWay_ = false;
    // Whether the service reads the body as markup; unknown until it said so.
    std::optional<bool> bodyMarkup_;
    uint shownId_ = 0;  // the service's id of our notification on screen, 0: none
};

}  // namespace tolvane
