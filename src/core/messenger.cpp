#include "core/messenger.h"

namespace tolvane {

Messenger::Messenger(MessengerHost& host, EventLog& log, const Clock& clock)
    : host_(host), log_(log), clock_(clock) {
    grid_.onSelectCell = [this](int row) { StringGrid1SelectCell(0, row); };
}

void Messenger::SetStatusPanel(int panel, std::string text) {
    statusPanels_.at(panel) = std::move(text);
    host_.StatusPanelChanged(panel);
}

std::string Messenger::SenderName(const std::string& address) const {
    int row = grid_.FindGridRow(address, kAddressColumn);
    return row > 0 ? grid_.Cell(kNickColumn, row) : std::string(kAnonymous);
}

bool Messenger::IsLocalAddress(const std::string& address) const {
    for (const auto& slot : localIPs_)
        if (!slot.empty() && slot == address) return true;
    return false;
}

}  // namespace tolvane
