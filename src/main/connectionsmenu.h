#pragma once
// The connections menu of the tray icon: the peer table's rows as menu
// items, built anew at every left click.

#include <QMenu>
#include <functional>

#include "core/clock.h"
#include "core/peergrid.h"

namespace tolvane {

// Empties `menu` and fills it: a title "- Connections (n) -", then one item
// per row with an address, in table order, greyed when not heard recently.
// `onUserClick` gets the row number of a clicked item.
void BuildConnectionsMenu(QMenu& menu, const PeerGrid& grid, LocalMillis now,
                          const std::function<void(int row)>& onUserClick);

}  // namespace tolvane
