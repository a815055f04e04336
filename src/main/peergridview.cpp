/*
 * Draws the peer table, which it only reads, as a three-column grid and turns mouse, key and wheel
 * input into cursor moves and a choice of several rows. The model's cursor moves only through
 * cursorMoveRequested, after which the view scrolls so the cursor row shows; topRow_ is the first
 * row drawn. The choice is a set of addresses rather than row numbers, so it follows peers when
 * rows shift, and it counts only once two or more are chosen. Row 0 is the title row: it is never
 * chosen, and neither Enter nor a double-click activates it.
 */
#include "main/peergridview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace tolvane {

PeerGridView::PeerGridView(const PeerGrid& grid, QWidget* parent) : QWidget(parent), grid_(grid) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PeerGridView::SetColumnWidths(int first, int second, int third) {
    widths_[0] = first;
    widths_[1] = second;
    widths_[2] = third;
    update();
}

void PeerGridView::SetHighlightedRow(int row) {
    highlighted_ = row;
    update();
}

void PeerGridView::ModelChanged() {
    // Keeps the last screen full after rows go away; e.g. 5 rows with 12 visible gives maxTop 0,
    // so the view returns to the top.
    int maxTop = std::max(0, grid_.RowCount() - VisibleRows());
    if (topRow_ > maxTop) topRow_ = maxTop;
    update();
}

// Each row takes kRowHeight plus one pixel of grid line; at least one row counts as visible, even
// in a widget shorter than a row.
int PeerGridView::VisibleRows() const { return std::max(1, height() / (kRowHeight + 1)); }

int PeerGridView::RowAt(QPoint point) const {
    if (point.y() < 0) return -1;
    // The row under the point is topRow_ plus whole row pitches down from the top; below the last
    // row gives -1.
    int row = topRow_ + point.y() / (kRowHeight + 1);
    return row < grid_.RowCount() ? row : -1;
}

void PeerGridView::ScrollToCursor() {
    int cursor = grid_.CursorRow();
    if (cursor < topRow_) topRow_ = cursor;
    // A cursor below the view lands on its bottom edge; e.g. cursor 20 with 10 visible gives
    // topRow_ 11, showing rows 11 to 20.
    if (cursor >= topRow_ + VisibleRows()) topRow_ = cursor - VisibleRows() + 1;
}

void PeerGridView::MoveCursorTo(int row) {
    if (row < 0 || row >= grid_.RowCount()) return;
    emit cursorMoveRequested(row);  // the owner moves the model's cursor
    // This reads the cursor back at once, so it depends on the owner's slot having moved the
    // cursor before the emit returns.
    ScrollToCursor();
    update();
}

void PeerGridView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor windowColour = palette().color(QPalette::Base);
    const QColor lineColour(192, 192, 192);
    p.fillRect(rect(), windowColour);

    QFont normal = font();
    normal.setBold(false);
    QFont bold = font();
    bold.setBold(true);

    int y = 0;
    for (int row = topRow_; row < grid_.RowCount() && y < height(); ++row) {
        int x = 0;
        for (int column = 0; column < 3; ++column) {
            QRect cell(x, y, widths_[column], kRowHeight);
            x += widths_[column] + 1;
            // Columns that start past the right edge are not drawn.
            if (cell.left() >= width()) break;
            if (row == 0) {
                // The title row keeps the grid's own background.
                p.fillRect(cell, windowColour);
                p.setFont(bold);
            } else {
                // A single chosen address is not shaded; the highlighted row's colour wins over
                // the choice colour.
                const bool chosen = chosen_.size() > 1 && IsChosen(row);
                p.fillRect(cell, row == highlighted_ ? SkyBlue()
                                 : chosen            ? ChoiceColour()
                                                     : InfoBackground());
                p.setFont(normal);
            }
            p.setPen(Qt::black);
            QRect text = cell.adjusted(3, 3, -3, -3);
            p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine,
                       QString::fromStdString(grid_.Cell(column, row)));
            p.setPen(lineColour);
            p.drawLine(cell.right() + 1, cell.top(), cell.right() + 1, cell.bottom() + 1);
        }
        p.setPen(lineColour);
        p.drawLine(0, y + kRowHeight, width(), y + kRowHeight);
        y += kRowHeight + 1;
    }
    p.setPen(QColor(96, 96, 96));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void PeerGridView::mousePressEvent(QMouseEvent* event) {
    setFocus();
    int row = RowAt(event->position().toPoint());
    if (row < 0 || event->button() != Qt::LeftButton) return;
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (row >= 1 && (mods & Qt::ControlModifier)) {
        // The cursor's row counts as chosen when a second one is added.
        if (chosen_.isEmpty() && grid_.CursorRow() >= 1 && grid_.CursorRow() != row)
            chosen_.insert(AddressOf(grid_.CursorRow()));
        ToggleChoice(row);
        anchorRow_ = row;
    } else if (row >= 1 && (mods & Qt::ShiftModifier)) {
        // Shift+click replaces the choice with the rows between the anchor and this row; with no
        // anchor past the title row, the cursor's row (at least 1) is the other end.
        ChooseRange(anchorRow_ >= 1 ? anchorRow_ : std::max(1, grid_.CursorRow()), row);
    } else {
        // A plain click, or any click on the title row, drops the choice and makes this row the
        // anchor.
        chosen_.clear();
        anchorRow_ = row;
    }
    MoveCursorTo(row);
    update();
}

QString PeerGridView::AddressOf(int row) const {
    return QString::fromStdString(grid_.Cell(kAddressColumn, row));
}

bool PeerGridView::IsChosen(int row) const { return chosen_.contains(AddressOf(row)); }

void PeerGridView::ToggleChoice(int row) {
    const QString address = AddressOf(row);
    // Rows without an address cannot be chosen, since the set is keyed by address.
    if (address.isEmpty()) return;
    if (!chosen_.remove(address)) chosen_.insert(address);
}

void PeerGridView::ChooseRange(int from, int to) {
    chosen_.clear();
    // The ends may come in either order; the title row, rows past the end and rows without an
    // address are skipped.
    for (int row = std::min(from, to); row <= std::max(from, to); ++row)
        if (row >= 1 && row < grid_.RowCount() && !AddressOf(row).isEmpty())
            chosen_.insert(AddressOf(row));
}

void PeerGridView::ChooseAll() {
    ChooseRange(1, grid_.RowCount() - 1);
    update();
}

void PeerGridView::ClearChoice() {
    chosen_.clear();
    update();
}

std::vector<int> PeerGridView::ChosenRows() const {
    std::vector<int> rows;
    if (chosen_.size() > 1) {
        for (int row = 1; row < grid_.RowCount(); ++row)
            if (IsChosen(row)) rows.push_back(row);
        // When the chosen addresses match fewer than two rows now (e.g. one of two peers left),
        // the result falls back to the cursor row, or to nothing on the title row.
        if (rows.size() > 1) return rows;
        rows.clear();
    }
    if (grid_.CursorRow() >= 1 && grid_.CursorRow() < grid_.RowCount())
        rows.push_back(grid_.CursorRow());
    return rows;
}

void PeerGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    int row = RowAt(event->position().toPoint());
    if (row >= 1 && event->button() == Qt::LeftButton) emit rowDoubleClicked(row);
}

void PeerGridView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
            MoveCursorTo(grid_.CursorRow() - 1);
            break;
        case Qt::Key_Down:
            MoveCursorTo(grid_.CursorRow() + 1);
            break;
        case Qt::Key_Home:
            MoveCursorTo(0);
            break;
        case Qt::Key_End:
            MoveCursorTo(grid_.RowCount() - 1);
            break;
        case Qt::Key_A:
            if (event->modifiers() & Qt::ControlModifier) {
                ChooseAll();
                break;
            }
            QWidget::keyPressEvent(event);
            break;
        case Qt::Key_Escape:
            // With nothing chosen, Escape is passed on unhandled, so the enclosing window can act
            // on it.
            if (chosen_.isEmpty()) {
                QWidget::keyPressEvent(event);
                break;
            }
            ClearChoice();
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter acts as a double-click on the cursor row, except on the title row.
            if (grid_.CursorRow() >= 1) emit rowDoubleClicked(grid_.CursorRow());
            break;
        default:
            QWidget::keyPressEvent(event);
    }
}

void PeerGridView::wheelEvent(QWheelEvent* event) {
    // Like the grid it stands for, the wheel moves the cursor, which scrolls.
    int steps = event->angleDelta().y() / 120;
    if (steps != 0) MoveCursorTo(std::clamp(grid_.CursorRow() - steps, 0, grid_.RowCount() - 1));
}

}  // namespace tolvane
