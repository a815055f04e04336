/*
 * Routes the peer grid's cell selection to ChoosePartner and holds helpers for status panels,
 * sender names and local addresses.
 */
#include "core/messenger.h"

namespace tolvane {

Messenger::Messenger(DatagramTransport& transport, AnnounceTimer& timer, MessengerView& view,
                     EventLog& log, const Clock& clock)
    : transport_(transport), timer_(timer), view_(view), log_(log), clock_(clock) {
    grid_.onSelectCell = [this](int row) { ChoosePartner(row); };
}

void Messenger::SetStatusPanel(int panel, std::string text) {
    // at() throws std::out_of_range for any panel but 0 or 1, so the view is then not told.
    statusPanels_.at(panel) = std::move(text);
    view_.StatusPanelChanged(panel);
}

std::string Messenger::SenderName(const std::string& address) const {
    int row = grid_.FindGridRow(address, kAddressColumn);
    // Row 0 is the title row, so only a row above 0 names a peer; anything else gives kAnonymous.
    return row > 0 ? grid_.Cell(kNickColumn, row) : std::string(kAnonymous);
}

bool Messenger::IsLocalAddress(const std::string& address) const {
    for (const auto& slot : localIPs_)
        if (!slot.empty() && slot == address) return true;
    return false;
}

}  // namespace tolvane
