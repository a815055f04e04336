#pragma once
// A drawn push button: a rounded vertical gradient that changes colour under
// the mouse, a caption and/or a picture centred on it, and a sunken look
// while pressed. The tooltip serves as its hint.

#include <QAbstractButton>
#include <QColor>

namespace tolvane {

// The gradients of a button, top colour to bottom colour, for the normal
// state and for the mouse-over state.
struct RbButtonColors {
    QColor defaultFrom;
    QColor defaultTo;
    QColor overFrom;
    QColor overTo;
};

class RbButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RbButton(QWidget* parent = nullptr);
    RbButton(const QString& caption, QWidget* parent = nullptr);

    // White to sky blue; white to orange (0x4080FF as a Windows colour) under
    // the mouse.
    static RbButtonColors DefaultColors();

    const RbButtonColors& colors() const { return colors_; }
    void setColors(const RbButtonColors& colors);
    void setDefaultFrom(const QColor& color);
    void setDefaultTo(const QColor& color);
    void setOverFrom(const QColor& color);
    void setOverTo(const QColor& color);

    // A picture drawn centred (left of the caption when there is one); sets
    // the icon and an icon size that shows the picture unscaled.
    void setPicture(const QPixmap& picture);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RbButtonColors colors_ = DefaultColors();
};

}  // namespace tolvane
