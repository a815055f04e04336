#pragma once
// A small picture that reports clicks (the title bar's minimise and close).

#include <QLabel>

namespace tolvane {

class ClickableImage : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

// The pictures of the two title-bar images, drawn at 16 x 16.
QPixmap MinimizePicture();
QPixmap ClosePicture();

}  // namespace tolvane
