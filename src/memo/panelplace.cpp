#include "memo/panelplace.h"

#include <algorithm>

namespace tolvane {

QPoint PanelPlaceWithinText(QPoint place, QSize panel, const QRect& text) {
    // The width is compared with the text's width (not its right edge):
    // the text starts one pixel from the window's left.
    return {std::min(place.x(), text.width() - panel.width()),
            std::min(place.y(), text.top() + text.height() - panel.height())};
}

QPoint DraggedPanelPlace(QPoint wanted, QSize panel, const QRect& text) {
    return PanelPlaceWithinText({std::max(wanted.x(), 0), std::max(wanted.y(), 0)}, panel, text);
}

}  // namespace tolvane
