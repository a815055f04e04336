// The chat partner: a row of the peer grid, remembered by number and found
// again by its nickname (status panel 1) after every login datagram.

#include "core/messenger.h"

namespace tolvane {

void Messenger::ChoosePartner(int row) {
    selectedRow_ = row;
    SetStatusPanel(1, row >= 0 && row < grid_.RowCount() ? grid_.Cell(kNickColumn, row) : "");
    view_.PartnerChanged();
}

}  // namespace tolvane
