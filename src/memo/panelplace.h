#pragma once
// Where the progress panel may sit: it floats over the memo text and is kept
// from leaving it to the right and to the bottom.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tolvane {

// A place the user dragged the panel to: negatives are raised to 0, then the
// panel's right edge is kept within the text's width and its bottom within
// the text's bottom. The right and bottom limits come last and win, so a
// text area smaller than the panel puts the panel's left or top below 0.
QPoint DraggedPanelPlace(QPoint wanted, QSize panel, const QRect& text);

// The right and bottom limits alone, for a panel whose window was resized.
QPoint PanelPlaceWithinText(QPoint place, QSize panel, const QRect& text);

}  // namespace tolvane
