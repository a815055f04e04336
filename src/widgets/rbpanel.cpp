/*
 * Paints a panel as a rounded outline, filled flat or with a top-to-bottom gradient, with an
 * optional border and a caption that is elided to fit and may have a shadow; each setter stores
 * its value and schedules a repaint. Mouse events are accepted and passed on as signals, and a
 * left press and release inside the panel also emits clicked. Drops are taken only while they are
 * switched on and only for local files, which LocalFilePaths picks out.
 */
#include "widgets/rbpanel.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace tolvane {

// Red is read from the low byte upward, so 0x0080FF gives RGB(255,128,0); the unsigned cast keeps
// the sign bit from spreading into the shifted bytes.
QColor FromWinColor(int bgr) {
    const auto value = static_cast<unsigned>(bgr);
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

QStringList LocalFilePaths(const QMimeData* mime) {
    QStringList paths;
    if (mime == nullptr || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        // URLs that are not local files, and those whose local path comes out empty, are dropped;
        // the rest keep the drag's order.
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    }
    return paths;
}

RbPanel::RbPanel(QWidget* parent) : QWidget(parent) {
    // The corners outside the rounding are either painted with outsideColor
    // or left to the parent, so the panel must not clear its background.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
}

void RbPanel::setCaption(const QString& caption) {
    if (caption_ == caption) return;
    caption_ = caption;
    update();
}

void RbPanel::setCaptionAlignment(Qt::Alignment alignment) {
    captionAlignment_ = alignment;
    update();
}

void RbPanel::setCaptionColor(const QColor& color) {
    captionColor_ = color;
    update();
}

void RbPanel::setShadowColor(const QColor& color) {
    shadowColor_ = color;
    update();
}

void RbPanel::setColor(const QColor& color) {
    fill_ = Fill::Flat;
    colorFrom_ = color;
    colorTo_ = color;
    update();
}

void RbPanel::setGradient(const QColor& top, const QColor& bottom) {
    fill_ = Fill::VerticalGradient;
    colorFrom_ = top;
    colorTo_ = bottom;
    update();
}

void RbPanel::setCornerWidth(int width) {
    // A negative width is clamped to 0, which paintEvent draws as square corners.
    cornerWidth_ = qMax(0, width);
    update();
}

void RbPanel::setBorderColor(const QColor& color) {
    borderColor_ = color;
    update();
}

void RbPanel::setBorderWidth(int width) {
    borderWidth_ = qMax(0, width);
    update();
}

void RbPanel::setOutsideColor(const QColor& color) {
    outsideColor_ = color;
    update();
}

void RbPanel::setAntialiased(bool on) {
    antialiased_ = on;
    update();
}

void RbPanel::setAcceptFileDrops(bool on) {
    acceptFileDrops_ = on;
    // setAcceptDrops makes Qt deliver drag events at all, and each drag handler checks the flag
    // again.
    setAcceptDrops(on);
}

void RbPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, antialiased_);
    painter.setRenderHint(QPainter::TextAntialiasing, true);

    const QRectF whole = rect();
    if (outsideColor_.isValid()) painter.fillRect(whole, outsideColor_);

    // The border is stroked on the centre line of the outline, so the outline
    // sits half a border width inside the widget to keep the stroke whole.
    const qreal half = borderWidth_ / 2.0;
    const QRectF outline = whole.adjusted(half, half, -half, -half);
    // The radius is half the corner diameter, capped at half the outline's shorter side: a
    // 20-pixel-high panel with border 1 and cornerWidth 40 has a 19-pixel outline and gets radius
    // 9.5, not 20.
    const qreal radius =
        qMin<qreal>(cornerWidth_ / 2.0, qMin(outline.width(), outline.height()) / 2);
    QPainterPath path;
    if (radius > 0)
        path.addRoundedRect(outline, radius, radius);
    else
        path.addRect(outline);

    if (fill_ == Fill::VerticalGradient) {
        QLinearGradient gradient(outline.topLeft(), outline.bottomLeft());
        gradient.setColorAt(0, colorFrom_);
        gradient.setColorAt(1, colorTo_);
        painter.fillPath(path, gradient);
    } else {
        painter.fillPath(path, colorFrom_);
    }
    if (borderWidth_ > 0) {
        QPen pen(borderColor_, borderWidth_);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.strokePath(path, pen);
    }

    if (caption_.isEmpty()) return;
    // Keep the caption off the border and out of the rounded corners.
    const int inset = borderWidth_ + (captionAlignment_.testFlag(Qt::AlignHCenter) ? 0 : 2);
    const QRect room = contentsRect().adjusted(inset, borderWidth_, -inset, -borderWidth_);
    // Elision measures with the widget font, and the painter gets the same font, so the drawn text
    // fits the width it was cut to.
    const QString text = fontMetrics().elidedText(caption_, Qt::ElideRight, room.width());
    painter.setFont(font());
    if (shadowColor_.isValid()) {
        painter.setPen(shadowColor_);
        painter.drawText(room.translated(1, 1), int(captionAlignment_), text);
    }
    painter.setPen(captionColor_);
    painter.drawText(room, int(captionAlignment_), text);
}

void RbPanel::mousePressEvent(QMouseEvent* event) {
    // The flag records that a left press began on this panel, so a release whose press started
    // elsewhere is not counted as a click.
    if (event->button() == Qt::LeftButton) leftPressed_ = true;
    event->accept();
    emit mousePressed(event);
}

void RbPanel::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    emit mouseMoved(event);
}

void RbPanel::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const bool wasLeftClick = event->button() == Qt::LeftButton && leftPressed_ &&
                              rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) leftPressed_ = false;
    emit mouseReleased(event);
    if (wasLeftClick) emit clicked();
}

void RbPanel::dragEnterEvent(QDragEnterEvent* event) {
    // If the enter is refused, Qt delivers no move or drop events here for that drag.
    if (acceptFileDrops_ && !LocalFilePaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void RbPanel::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptFileDrops_ && !LocalFilePaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void RbPanel::dropEvent(QDropEvent* event) {
    // The flag is checked again at drop time, so turning drops off mid-drag refuses the drop, and
    // filesDropped is never emitted with an empty list.
    const QStringList paths = acceptFileDrops_ ? LocalFilePaths(event->mimeData()) : QStringList();
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(paths);
}

}  // namespace tolvane
