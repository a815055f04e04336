#pragma once
// StringGrid1: draws the peer table and lets the user move the grid's cursor.
// Every cell is drawn by the window (title row bold, peer rows on the tooltip
// colour, the chosen partner's row sky blue); the grid's own cursor is never
// drawn. No scroll bars: rows below the visible area come into view when the
// cursor moves down to them.
//
// Several peers can be chosen at once for one memo: Ctrl+click adds or
// removes a row, Shift+click takes the rows from the last click, Ctrl+A all
// of them. Such a choice (two rows or more) is drawn in a colour of its own
// and kept by address while the table is sorted anew.

#include <QSet>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/peergrid.h"

namespace tolvane {

class PeerGridView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 24;

    PeerGridView(const PeerGrid& grid, QWidget* parent = nullptr);

    void SetColumnWidths(int first, int second, int third);
    // The row drawn in sky blue (the chosen partner); below 1: none.
    void SetHighlightedRow(int row);
    int HighlightedRow() const { return highlighted_; }
    // The first row drawn at the top (scroll position).
    int TopRow() const { return topRow_; }
    // Row under a point of the widget, or -1.
    int RowAt(QPoint point) const;

    // Refresh after the model changed.
    void ModelChanged();

    // The rows chosen for a memo, in table order: the chosen ones when there
    // are several, else the cursor's row (none on the title row).
    std::vector<int> ChosenRows() const;
    void ChooseAll();
    void ClearChoice();
    static QColor ChoiceColour() { return QColor(200, 230, 201); }  // pale green

    static QColor InfoBackground() { return QColor(255, 255, 225); }  // tooltip yellow
    static QColor SkyBlue() { return QColor(166, 202, 240); }

signals:
    void rowDoubleClicked(int row);
    // The user moved the cursor to `row` (a click, a key, the wheel). The
    // cursor lives in the model, which the owner changes; connect directly.
    void cursorMoveRequested(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int VisibleRows() const;
    void ScrollToCursor();
    void MoveCursorTo(int row);

    const PeerGrid& grid_;
    QSet<QString> chosen_;  // addresses
    int anchorRow_ = -1;    // where a Shift+click range starts
    void ToggleChoice(int row);
    void ChooseRange(int from, int to);
    bool IsChosen(int row) const;
    QString AddressOf(int row) const;
    int widths_[3] = {100, 121, 80};
    int highlighted_ = -1;
    int topRow_ = 0;
};

}  // namespace tolvane
