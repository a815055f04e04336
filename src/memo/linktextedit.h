#pragma once
// The memo text: a plain text editor that shows web links in the text as
// links and opens one on a left click. Formatting is done one line at a time
// as lines change, so a memo of ten million characters is pasted and shown
// as fast as without links; a click looks only at the word under the
// pointer.
//
// Dropped or pasted files are not taken (attachments are dropped on the
// attachment bar); dropped or pasted text is.

#include <QPlainTextEdit>
#include <QUrl>
#include <functional>
#include <optional>

namespace tolvane {

class LinkTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LinkTextEdit(QWidget* parent = nullptr);

    // The text exactly as typed: like toPlainText(), but no-break spaces stay
    // what they are.
    QString Text() const;

    // Called with the address of a clicked link (default: the desktop's
    // browser). The address is always http, https or ftp.
    void SetLinkOpener(std::function<void(const QUrl&)> opener) { opener_ = std::move(opener); }

    // Puts `text` in, choosing the wrap for it (see FitWrapTo).
    void SetText(const QString& text);
    // Word wrap, unless the text has a very long line: Qt lays out a line
    // that has nowhere to break between words in time that grows with the
    // square of its length (a 500,000-character line took minutes), so
    // such a text wraps anywhere, which costs time in proportion.
    void FitWrapTo(const QString& text);

    // The link under a point of the viewport, if any.
    std::optional<QUrl> LinkUnder(QPoint viewportPosition) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    std::function<void(const QUrl&)> opener_;
    std::optional<QUrl> pressedLink_;
    QPoint pressedAt_;
};

}  // namespace tolvane
