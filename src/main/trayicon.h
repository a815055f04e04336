#pragma once
// The notification-area icon: added at start-up, refreshed at every Timer1
// tick and removed at exit.

#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tolvane {

constexpr const char* kTrayTip = "Tolvane v0.96 - Pellick";

enum class TrayAction { Add, Modify, Delete };

// The program's picture (tray and window icon): the PNGs rendered from
// packaging/tolvane.svg, the same picture as the application menu's.
QIcon TolvaneIcon();

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);

    // Always returns true. When the desktop has no notification area yet,
    // an add is retried once a second in the background until one appears:
    // the GUI thread never waits for it.
    bool SetTrayIcon(TrayAction action);

    QSystemTrayIcon& Icon() { return icon_; }
    bool IsShown() const { return icon_.isVisible(); }

private:
    void Retry();

    QSystemTrayIcon icon_;
    QTimer retry_;
};

}  // namespace tolvane
