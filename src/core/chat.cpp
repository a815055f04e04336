// Chat lines (one line of text per datagram to the chosen partner) and
// memos short enough for one datagram.

#include "core/datagram.h"
#include "core/eventlines.h"
#include "core/messenger.h"

namespace tolvane {

void Messenger::SendChatToPartner(std::string& edit) {
    if (myNick_.empty()) {
        log_.LogEvent(0, "! 먼저 Config메뉴에서 별명을 지으세요.");
        return;
    }
    if (selectedRow_ < 1) {
        log_.LogEvent(0, "! 좌측창에서 대화상대를 먼저 정해야 합니다.");
        return;
    }
    // The chosen row may lie past the end after a removal: it then holds no
    // address and nothing is sent.
    std::string address =
        selectedRow_ < grid_.RowCount() ? grid_.Cell(kAddressColumn, selectedRow_) : std::string();
    SendChatLine(address, kUdpPort, edit);
}

void Messenger::SendChatLine(const std::string& address, int port, std::string& edit) {
    if (address.empty()) return;
    if (!edit.empty()) {
        // Logged before the send: a failed send leaves the line logged and
        // the input line unchanged.
        log_.LogEvent(1, ChatSentLine(myNick_, edit));
        transport_.SendDatagram(address, port, MakeChat(edit));
    }
    edit.clear();
}

void Messenger::SendMemoDatagram(const std::string& address, const std::string& text) {
    std::string body = ToCrLf(text);
    log_.LogEvent(1, MemoSentLine(myNick_, body));
    transport_.SendDatagram(address, kUdpPort, MakeMemo(text));
}

}  // namespace tolvane
