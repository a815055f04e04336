#include "main/trayicon.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvane {

QIcon TolvaneIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        qreal s = size;
        // A blue speech bubble with two white dots: two people talking.
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(s * 0.06, s * 0.10, s * 0.88, s * 0.64), s * 0.2, s * 0.2);
        QPainterPath tail;
        tail.moveTo(s * 0.26, s * 0.70);
        tail.lineTo(s * 0.20, s * 0.94);
        tail.lineTo(s * 0.48, s * 0.72);
        tail.closeSubpath();
        bubble = bubble.united(tail);
        QLinearGradient fill(0, 0, 0, s);
        fill.setColorAt(0, QColor(90, 160, 240));
        fill.setColorAt(1, QColor(30, 90, 190));
        p.setPen(QPen(QColor(20, 60, 140), std::max(1.0, s / 24)));
        p.setBrush(fill);
        p.drawPath(bubble);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        qreal r = s * 0.09;
        p.drawEllipse(QPointF(s * 0.36, s * 0.42), r, r);
        p.drawEllipse(QPointF(s * 0.64, s * 0.42), r, r);
        p.end();
        icon.addPixmap(pixmap);
    }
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
