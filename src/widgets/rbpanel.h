#pragma once
// A drawn panel with a caption: flat or vertical-gradient fill, rounded
// antialiased corners, a border and a colour painted outside the corners.
// Serves as the main window's title bar, the memo window's attachment bar and
// its progress panel; forwards mouse events so owners can drag by it, and can
// take dropped local files.

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

class QMouseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace tolvane {

// Colour integers as the Windows copies store them: 0x00BBGGRR (red in the
// lowest byte). Only the low 24 bits are read.
QColor FromWinColor(int bgr);

// Named colours of that palette that the windows use.
inline constexpr int kWinBlack = 0x000000;
inline constexpr int kWinWhite = 0xFFFFFF;
inline constexpr int kWinBlue = 0xFF0000;
inline constexpr int kWinMedGray = 0xA4A0A0;  // "medium grey": RGB(160,160,164)
inline constexpr int kWinSkyBlue = 0xF0CAA6;  // RGB(166,202,240)

class RbPanel : public QWidget {
    Q_OBJECT
public:
    enum class Fill { Flat, VerticalGradient };

    explicit RbPanel(QWidget* parent = nullptr);

    QString caption() const { return caption_; }
    void setCaption(const QString& caption);

    // Qt::AlignCenter or Qt::AlignLeft | Qt::AlignVCenter. The caption is laid
    // out in contentsRect() inside the border; raise the contents margins to
    // keep it clear of child widgets. A caption too long for the room is
    // elided at its end.
    Qt::Alignment captionAlignment() const { return captionAlignment_; }
    void setCaptionAlignment(Qt::Alignment alignment);

    QColor captionColor() const { return captionColor_; }
    void setCaptionColor(const QColor& color);
    // Drawn one pixel right and down under the caption; an invalid colour
    // (the default) draws no shadow.
    QColor shadowColor() const { return shadowColor_; }
    void setShadowColor(const QColor& color);

    Fill fill() const { return fill_; }
    // Flat fill in one colour.
    void setColor(const QColor& color);
    // Vertical gradient from `top` to `bottom`.
    void setGradient(const QColor& top, const QColor& bottom);
    QColor color() const { return colorFrom_; }
    QColor gradientTo() const { return colorTo_; }

    // Diameter of the rounded corners in pixels; 0 gives square corners.
    int cornerWidth() const { return cornerWidth_; }
    void setCornerWidth(int width);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);
    // 0 draws no border.
    int borderWidth() const { return borderWidth_; }
    void setBorderWidth(int width);
    // Painted in the corners outside the rounding; invalid (the default)
    // leaves them to the parent's background.
    QColor outsideColor() const { return outsideColor_; }
    void setOutsideColor(const QColor& color);
    bool antialiased() const { return antialiased_; }
    void setAntialiased(bool on);

    // When on, a drag that carries local files is accepted and ends in
    // filesDropped(); anything else (web links, text) is refused.
    bool acceptFileDrops() const { return acceptFileDrops_; }
    void setAcceptFileDrops(bool on);

signals:
    // Every press, move and release, for any button. Moves arrive while a
    // button is held, or always once mouse tracking is switched on.
    void mousePressed(QMouseEvent* event);
    void mouseMoved(QMouseEvent* event);
    void mouseReleased(QMouseEvent* event);
    // A left press followed by a left release inside the panel.
    void clicked();
    // Absolute local paths of the dropped files, in the drag's order.
    void filesDropped(const QStringList& paths);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QString caption_;
    Qt::Alignment captionAlignment_ = Qt::AlignCenter;
    QColor captionColor_ = Qt::black;
    QColor shadowColor_;
    // Unconfigured panels (attachment bar, progress panel) get a light
    // white-to-sky-blue gradient with a thin grey rounded border.
    Fill fill_ = Fill::VerticalGradient;
    QColor colorFrom_ = FromWinColor(kWinWhite);
    QColor colorTo_ = FromWinColor(kWinSkyBlue);
    int cornerWidth_ = 6;
    QColor borderColor_ = FromWinColor(kWinMedGray);
    int borderWidth_ = 1;
    QColor outsideColor_;
    bool antialiased_ = true;
    bool acceptFileDrops_ = false;
    bool leftPressed_ = false;
};

// The local file paths that a drag carries; empty when it carries none.
QStringList LocalFilePaths(const QMimeData* mime);

}  // namespace tolvane
