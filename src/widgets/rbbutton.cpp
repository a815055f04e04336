#include "widgets/rbbutton.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "widgets/rbpanel.h"

namespace tolvane {

namespace {
constexpr qreal kRadius = 4;
constexpr int kPadding = 8;           // caption to the button's sides, in the size hint
constexpr int kPictureGap = 4;        // picture to caption
constexpr int kWinOrange = 0x4080FF;  // RGB(255,128,64)

// A greyed copy of a colour for the disabled look.
QColor Greyed(const QColor& color) {
    const int grey = qGray(color.rgb());
    return QColor(grey, grey, grey);
}
}  // namespace

RbButtonColors RbButton::DefaultColors() {
    return {FromWinColor(kWinWhite), FromWinColor(kWinSkyBlue), FromWinColor(kWinWhite),
            FromWinColor(kWinOrange)};
}

RbButton::RbButton(QWidget* parent) : QAbstractButton(parent) {
    // Repaint on entering and leaving so the mouse-over gradient follows the
    // pointer.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

RbButton::RbButton(const QString& caption, QWidget* parent) : RbButton(parent) { setText(caption); }

void RbButton::setColors(const RbButtonColors& colors) {
    colors_ = colors;
    update();
}

void RbButton::setDefaultFrom(const QColor& color) {
    colors_.defaultFrom = color;
    update();
}

void RbButton::setDefaultTo(const QColor& color) {
    colors_.defaultTo = color;
    update();
}

void RbButton::setOverFrom(const QColor& color) {
    colors_.overFrom = color;
    update();
}

void RbButton::setOverTo(const QColor& color) {
    colors_.overTo = color;
    update();
}

void RbButton::setPicture(const QPixmap& picture) {
    setIcon(QIcon(picture));
    setIconSize(picture.deviceIndependentSize().toSize());
}

QSize RbButton::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    int width = 2 * kPadding;
    int height = metrics.height() + 10;
    if (!icon().isNull()) {
        width += iconSize().width();
        height = qMax(height, iconSize().height() + 6);
    }
    if (!text().isEmpty()) {
        width += metrics.horizontalAdvance(text());
        if (!icon().isNull()) width += kPictureGap;
    }
    return QSize(qMax(width, 54), qMax(height, 25));
}

QSize RbButton::minimumSizeHint() const {
    const int side = icon().isNull() ? fontMetrics().height() : iconSize().height();
    return QSize(side + 6, side + 6);
}

void RbButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const bool enabled = isEnabled();
    const bool sunken = isDown() || isChecked();
    const bool over = enabled && underMouse();
    QColor from = over ? colors_.overFrom : colors_.defaultFrom;
    QColor to = over ? colors_.overTo : colors_.defaultTo;
    if (!enabled) {
        from = Greyed(from);
        to = Greyed(to);
    }

    // Pressed: the gradient turns upside down and the content moves one
    // pixel right and down, so the button looks pushed in.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient gradient(outline.topLeft(), outline.bottomLeft());
    gradient.setColorAt(0, sunken ? to : from);
    gradient.setColorAt(1, sunken ? from : to);
    QPainterPath path;
    path.addRoundedRect(outline, kRadius, kRadius);
    painter.fillPath(path, gradient);
    painter.strokePath(path, QPen(to.darker(sunken ? 190 : 160), 1));

    if (hasFocus()) {
        QPen focusPen(to.darker(220), 1, Qt::DotLine);
        painter.setPen(focusPen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(outline.adjusted(2.5, 2.5, -2.5, -2.5), kRadius - 1, kRadius - 1);
    }

    // Picture and caption are centred together as one row.
    const QFontMetrics metrics = fontMetrics();
    const bool hasPicture = !icon().isNull();
    const QSize picture = hasPicture ? iconSize() : QSize();
    const int captionWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    // The padding is only wished for: a narrow button gives it up before the
    // caption is elided.
    const int available = width() - 4;
    int rowWidth = picture.width() + captionWidth + (hasPicture && captionWidth ? kPictureGap : 0);
    QString caption = text();
    if (rowWidth > available && captionWidth > 0) {
        const int room = qMax(0, available - (rowWidth - captionWidth));
        caption = metrics.elidedText(caption, Qt::ElideRight, room);
        rowWidth -= captionWidth - metrics.horizontalAdvance(caption);
    }
    const int shift = sunken ? 1 : 0;
    int x = (width() - rowWidth) / 2 + shift;
    if (hasPicture) {
        const QRect target(x, (height() - picture.height()) / 2 + shift, picture.width(),
                           picture.height());
        icon().paint(&painter, target, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
        x += picture.width() + (captionWidth ? kPictureGap : 0);
    }
    if (!caption.isEmpty()) {
        // The gradients are fixed light colours, so the caption is always
        // dark, whatever the desktop's palette says.
        painter.setPen(enabled ? QColor(Qt::black) : QColor(120, 120, 120));
        painter.drawText(QRect(x, shift, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         caption);
    }
}

}  // namespace tolvane
