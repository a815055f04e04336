#include "main/trayicon.h"

// The icon PNGs are compiled into the static library tolvane_icon (see
// packaging/). Naming its initializer here is what makes the linker keep the
// resource; the call must be made outside any namespace.
static void RegisterIconResource() { Q_INIT_RESOURCE(tolvane_icon); }

namespace tolvane {

// Every size of the hicolor theme, rendered at build time from
// packaging/tolvane.svg: the tray and the window show the same picture as the
// application menu, and small sizes come out sharp instead of scaled down.
QIcon TolvaneIcon() {
    [[maybe_unused]] static const bool registered = (RegisterIconResource(), true);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/tolvane.png").arg(size), QSize(size, size));
    return icon;
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), icon_(this), retry_(this) {
    retry_.setInterval(1000);
    connect(&retry_, &QTimer::timeout, this, &TrayIcon::Retry);
}

bool TrayIcon::SetTrayIcon(TrayAction action) {
    switch (action) {
        case TrayAction::Add:
            // Qt shows no icon without a picture, so the add sets it already.
            icon_.setIcon(TolvaneIcon());
            icon_.setToolTip(QString::fromLatin1(kTrayTip));
            if (QSystemTrayIcon::isSystemTrayAvailable())
                icon_.show();
            else
                retry_.start();
            break;
        case TrayAction::Modify:
            icon_.setIcon(TolvaneIcon());
            icon_.setToolTip(QString::fromLatin1(kTrayTip));
            break;
        case TrayAction::Delete:
            retry_.stop();
            icon_.hide();
            break;
    }
    return true;
}

void TrayIcon::Retry() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    retry_.stop();
    icon_.show();
}

}  // namespace tolvane
