/*
 * A QLabel that emits clicked when the left button is pressed and released over it, and the two
 * 16-pixel title-bar pictures drawn with QPainter.
 */
#include "main/clickableimage.h"

#include <QMouseEvent>
#include <QPainter>

namespace tolvane {

void ClickableImage::mousePressEvent(QMouseEvent* event) {
    // Taken here so that a click on a picture never starts a drag of the bar.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ClickableImage::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the label cancels the click, as a push button does.
    bool inside = rect().contains(event->position().toPoint());
    if (pressed_ && inside && event->button() == Qt::LeftButton) emit clicked();
    pressed_ = false;
    event->accept();
}

namespace {
QPixmap Picture(bool close) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 70, 140), 1));
    p.setBrush(QColor(245, 248, 255));
    // The half-pixel offset puts the 1-pixel border on pixel centres, so antialiasing keeps it
    // sharp.
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    p.setPen(QPen(QColor(20, 40, 90), 2, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
    } else {
        // Minimise is drawn as a single horizontal bar near the bottom; close is drawn as an X.
        p.drawLine(QPointF(4.5, 11), QPointF(11.5, 11));
    }
    return pixmap;
}
}  // namespace

QPixmap MinimizePicture() { return Picture(false); }
QPixmap ClosePicture() { return Picture(true); }

}  // namespace tolvane
