#include "memo/paperclip.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvane {

QPixmap PaperClipPicture() {
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(8, 8);
    painter.rotate(45);
    painter.scale(0.85, 0.85);
    // One wire bent into two nested loops, drawn upright and then tilted:
    // inner leg down, small bend, up the right, big bend over the top, down
    // the left, bend under everything, and up again to end mid-way.
    QPainterPath wire;
    wire.moveTo(-0.9, -3.5);
    wire.lineTo(-0.9, 3.5);
    wire.arcTo(-0.9, 2.0, 3.0, 3.0, 180, 180);
    wire.lineTo(2.1, -5);
    wire.arcTo(-2.7, -7.4, 4.8, 4.8, 0, 180);
    wire.lineTo(-2.7, 5);
    wire.arcTo(-2.7, 2.0, 6.0, 6.0, 180, 180);
    wire.lineTo(3.3, -1.5);
    painter.setPen(QPen(QColor(60, 60, 72), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(wire);
    return picture;
}

}  // namespace tolvane
