#include "memo/linktextedit.h"

#include <QDesktopServices>
#include <QMimeData>
#include <QMouseEvent>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextLayout>

#include "memo/linkfinder.h"
#include "widgets/rbpanel.h"

namespace tolvane {

namespace {

// Draws the links of each line as links. The document calls it only for the
// lines that changed.
class LinkHighlighter : public QSyntaxHighlighter {
public:
    explicit LinkHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
        format_.setForeground(QColor(0, 0, 255));
        format_.setFontUnderline(true);
    }

protected:
    void highlightBlock(const QString& text) override {
        for (const TextLink& link : FindLinks(text))
            setFormat(int(link.start), int(link.length), format_);
    }

private:
    QTextCharFormat format_;
};

}  // namespace

LinkTextEdit::LinkTextEdit(QWidget* parent)
    : QPlainTextEdit(parent), opener_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    new LinkHighlighter(document());
    // Pointer shape follows links without a button held.
    viewport()->setMouseTracking(true);
}

QString LinkTextEdit::Text() const {
    // The raw text separates lines by paragraph separators; toPlainText()
    // would also turn no-break spaces into blanks.
    QString text = document()->toRawText();
    for (QChar& c : text) {
        switch (c.unicode()) {
            case QChar::ParagraphSeparator:
            case QChar::LineSeparator:
            case 0xFDD0:  // frame boundaries (none in a plain document)
            case 0xFDD1:
                c = QLatin1Char('\n');
                break;
            default:
                break;
        }
    }
    return text;
}

std::optional<QUrl> LinkTextEdit::LinkUnder(QPoint viewportPosition) const {
    const QTextBlock block = cursorForPosition(viewportPosition).block();
    if (!block.isValid() || !block.layout()) return std::nullopt;
    const QPointF inBlock = QPointF(viewportPosition) -
                            blockBoundingGeometry(block).translated(contentOffset()).topLeft();
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (!line.rect().contains(inBlock)) continue;
        // Past the end of the line's text is no character at all.
        if (inBlock.x() > line.x() + line.naturalTextWidth()) return std::nullopt;
        const int position = line.xToCursor(inBlock.x(), QTextLine::CursorOnCharacter);
        return LinkAt(block.text(), position);
    }
    return std::nullopt;
}

void LinkTextEdit::mousePressEvent(QMouseEvent* event) {
    pressedLink_.reset();
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier) {
        pressedLink_ = LinkUnder(event->position().toPoint());
        pressedAt_ = event->position().toPoint();
    }
    QPlainTextEdit::mousePressEvent(event);
}

void LinkTextEdit::mouseMoveEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseMoveEvent(event);
    if (event->buttons() == Qt::NoButton)
        viewport()->setCursor(LinkUnder(event->position().toPoint()) ? Qt::PointingHandCursor
                                                                     : Qt::IBeamCursor);
}

void LinkTextEdit::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !pressedLink_) return;
    const std::optional<QUrl> pressed = std::exchange(pressedLink_, std::nullopt);
    // A press that became a selection drag is no click.
    if ((event->position().toPoint() - pressedAt_).manhattanLength() > 3) return;
    if (LinkUnder(event->position().toPoint()) == pressed && opener_) opener_(*pressed);
}

bool LinkTextEdit::canInsertFromMimeData(const QMimeData* source) const {
    if (!LocalFilePaths(source).isEmpty()) return false;
    return QPlainTextEdit::canInsertFromMimeData(source);
}

void LinkTextEdit::insertFromMimeData(const QMimeData* source) {
    if (!LocalFilePaths(source).isEmpty()) return;
    if (source->hasText()) FitWrapTo(source->text());
    QPlainTextEdit::insertFromMimeData(source);
}

void LinkTextEdit::SetText(const QString& text) {
    FitWrapTo(text);
    setPlainText(text);
}

void LinkTextEdit::FitWrapTo(const QString& text) {
    constexpr qsizetype kLongLine = 4096;
    qsizetype lineStart = 0;
    bool longLine = false;
    for (qsizetype i = 0; i < text.size() && !longLine; ++i) {
        const QChar c = text[i];
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator) lineStart = i + 1;
        longLine = i - lineStart >= kLongLine;
    }
    // Once a long line was shown, the text area keeps wrapping anywhere:
    // going back could make a later paste slow again.
    if (longLine) setWordWrapMode(QTextOption::WrapAnywhere);
}

}  // namespace tolvane
