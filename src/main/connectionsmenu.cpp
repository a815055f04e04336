/*
 * Refills the menu with one entry per grid row that has an address, enabled only for peers heard
 * recently, then puts a count title above them.
 */
#include "main/connectionsmenu.h"

#include "core/peerage.h"

namespace tolvane {

void BuildConnectionsMenu(QMenu& menu, const PeerGrid& grid, LocalMillis now,
                          const std::function<void(int row)>& onUserClick) {
    menu.clear();
    int count = 0;
    // Row 0 is never listed.
    for (int row = 1; row < grid.RowCount(); ++row) {
        if (grid.Cell(kAddressColumn, row).empty()) continue;
        // Menu texts treat '&' as a shortcut marker; nicknames are shown as they are.
        QString caption = QString::fromStdString(grid.Cell(kNickColumn, row));
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* item = menu.addAction(caption);
        item->setEnabled(HeardRecently(grid.Cell(kTimeColumn, row), now));
        QObject::connect(item, &QAction::triggered, &menu,
                         [onUserClick, row] { onUserClick(row); });
        ++count;
    }
    QAction* title = new QAction(QStringLiteral("- Connections (%1) -").arg(count), &menu);
    // The title goes before the first entry, or alone when there is none; it has no connection, so
    // choosing it does nothing.
    menu.insertAction(menu.actions().isEmpty() ? nullptr : menu.actions().first(), title);
}

}  // namespace tolvane
