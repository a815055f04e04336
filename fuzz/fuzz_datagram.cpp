// Datagrams from anyone on the network through the whole receive path:
// Messenger::DatagramArrived with a fake network, tick and view, the real
// event list and a real LOG.TXT, and a clock that moves only when told.
//
// Input layout (fields past the end read as zero):
//   byte 0   setup: bits 0-1 how many of the pool's first three addresses the
//            host reports as its own; bit 2 "me" is announced before the
//            datagrams (the own addresses become known, so their datagrams
//            take the own-echo path); bit 3 every send fails; bit 4 extra
//            announce addresses are configured
//   byte 1   number of peers already in the table (low four bits), then one
//            byte per peer: bits 0-2 its address, bits 3-5 its nickname
//   steps    each: a control byte, a length byte (255: the rest of the
//            input) and that many datagram bytes. Control bits 0-2 choose the
//            sender, bit 3 appends a correct checksum suffix (without it the
//            bytes go as they are), bits 4-6 what the user or the tick does
//            next (see RunAction).
//
// Each input gets a fresh messenger, so every finding replays on its own;
// only the event log lives on, and it is bounded to 501 lines.

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "core/datagram.h"
#include "core/eventlog.h"
#include "core/messenger.h"
#include "fuzz_support.h"

namespace tolvane::fuzz {
namespace {

// The first three are the host's own when byte 0 says so.
const std::array<std::string, 8> kAddressPool = {
    "10.0.0.5",  "192.168.7.20", "172.16.0.1",  "10.0.0.6",
    "10.0.0.77", "10.0.0.255",   "169.254.1.2", "10.0.1.5",
};
// Nicknames of the peers present before; some collide with the numbering
// that the table gives to a second "bee".
const std::array<std::string, 8> kNicks = {
    "bee", "bee(2)", "홍길동", "", "무명", "Bee", "bee(3)", "x",
};

std::string Describe(const PeerGrid& grid) {
    std::string out;
    for (int r = 0; r < grid.RowCount(); ++r)
        out += "[" + grid.Cell(kNickColumn, r) + "|" + grid.Cell(kAddressColumn, r) + "|" +
               grid.Cell(kTimeColumn, r) + "] ";
    return out;
}

class FakeHost final : public DatagramTransport, public AnnounceTimer, public MessengerView {
public:
    void SendDatagram(const std::string& address, int port, const std::string& bytes) override {
        // Replies go to the fixed port, and whatever goes out must read back
        // as an intact command on the other side.
        FUZZ_CHECK(port == kUdpPort, "port " + std::to_string(port));
        FUZZ_CHECK(!address.empty(), "send to an empty address");
        DatagramKind kind = ParseDatagram(bytes).kind;
        FUZZ_CHECK(kind != DatagramKind::Damaged && kind != DatagramKind::Empty &&
                       kind != DatagramKind::Unknown,
                   "sent datagram does not parse back: " + bytes);
        if (failSends) throw SendError("network is unreachable");
    }
    bool ReadHostName(std::string& name) override {
        name = "fuzzhost";
        return true;
    }
    std::vector<std::string> LocalAddresses() override { return localAddresses; }
    void RestartAnnounceTimer() override {}
    void ShowMessage(const std::string&) override {}
    void BringUpMainWindow() override {}
    void OpenReceivedMemo(const std::string& peerName, const std::string& peerAddress,
                          const std::string& text) override {
        FUZZ_CHECK(peerAddress == currentSender, peerAddress + " vs " + currentSender);
        FUZZ_CHECK(IsValidUtf8(peerName), "memo window title is not UTF-8");
        FUZZ_CHECK(IsValidUtf8(text), "memo text is not UTF-8");
    }
    void RefreshTrayIcon() override {}
    void StatusPanelChanged(int) override {}
    void PartnerChanged() override {}

    std::vector<std::string> localAddresses;
    bool failSends = false;
    std::string currentSender;
};

// What lives for the whole process: the clock and the event log with its
// LOG.TXT. The log file stays open; its folder is removed at once, so that
// nothing is left behind however the process ends.
struct Process {
    FixedClock clock{kSomeLocalTime};
    EventLog log;

    Process() : log(clock, MakeScratchFolder("tolvane-fuzz-datagram") + "/LOG.TXT") {
        log.onLineAdded = [](const std::string& line, bool) {
            FUZZ_CHECK(line.size() >= 17 && line[0] == '[' && line[15] == ']' && line[16] == ' ',
                       "event line without its time stamp: " + line);
            FUZZ_CHECK(IsValidUtf8(line), "event line is not UTF-8");
        };
        log.LogEvent(1, "fuzzing starts");
        std::filesystem::remove_all(std::filesystem::path(log.LogFilePath()).parent_path());
    }
};

void CheckState(const Messenger& messenger, const EventLog& log) {
    const PeerGrid& grid = messenger.Grid();
    FUZZ_CHECK(grid.RowCount() >= 1, "no rows at all");
    const PeerGrid::Row title = {kNickTitle, kAddressTitle, ""};
    FUZZ_CHECK(grid.RowAt(0) == title, "row 0 is not the title row: " + Describe(grid));
    std::set<std::string> addresses;
    std::set<std::string> nicks;
    for (int r = 1; r < grid.RowCount(); ++r) {
        const std::string& address = grid.Cell(kAddressColumn, r);
        FUZZ_CHECK(!address.empty(), "row without an address: " + Describe(grid));
        FUZZ_CHECK(addresses.insert(address).second, "address twice: " + Describe(grid));
        // The partner is found again by nickname, so shown names are unique.
        FUZZ_CHECK(nicks.insert(grid.Cell(kNickColumn, r)).second,
                   "nickname twice: " + Describe(grid));
        LocalMillis heard = 0;
        FUZZ_CHECK(ParseDayNumberText(grid.Cell(kTimeColumn, r), heard),
                   "unreadable time: " + Describe(grid));
        FUZZ_CHECK(IsValidUtf8(grid.Cell(kNickColumn, r)), "nickname is not UTF-8");
    }
    FUZZ_CHECK(log.Lines().size() <= kEventListLimit,
               "event list holds " + std::to_string(log.Lines().size()) + " lines");
    FUZZ_CHECK(log.Lines().size() == static_cast<size_t>(log.EventLineCount()),
               "line count out of step");
}

// What happens between datagrams: the tick, or the user at the window.
void RunAction(int action, ByteReader& in, Messenger& messenger, FixedClock& clock) {
    try {
        switch (action) {
            case 1:
                clock.Advance(kAnnounceIntervalMs);
                messenger.AnnounceTick();
                break;
            case 2:  // an hour and more of silence: peers expire
                clock.Advance(3'600'000 + 61'000);
                messenger.AnnounceTick();
                break;
            case 3:  // a click on a row of the peer list
                messenger.Grid().MoveCursor(in.Byte() % (messenger.Grid().RowCount() + 1));
                break;
            case 4: {  // a chat line to the chosen partner
                std::string edit = "hi there";
                messenger.SendChatToPartner(edit);
                break;
            }
            case 5:
                messenger.ChoosePartner(int(in.Byte() % (messenger.Grid().RowCount() + 1)) - 1);
                break;
            case 6:
                messenger.Announce();
                break;
            default:
                break;
        }
    } catch (const SendError&) {
        // The fake network refused; the window would show it and go on.
    }
}

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tolvane;
    using namespace tolvane::fuzz;
    static Process process;
    process.clock.Set(kSomeLocalTime);

    ByteReader in(data, size);
    FakeHost host;
    uint8_t setup = in.Byte();
    for (int i = 0; i < (setup & 3); ++i) host.localAddresses.push_back(kAddressPool[i]);
    host.failSends = (setup & 8) != 0;

    Messenger messenger(host, host, host, process.log, process.clock);
    if (setup & 16) messenger.SetAnnounceTo({"10.1.2.255", "10.0.0.6"});
    if (setup & 4) {
        messenger.SetNickName("me");
        try {
            messenger.Announce();
        } catch (const SendError&) {
        }
    }

    int peers = in.Byte() & 15;
    for (int i = 0; i < peers; ++i) {
        uint8_t peer = in.Byte();
        messenger.AddPeer(kAddressPool[peer & 7], kNicks[(peer >> 3) & 7], false);
    }
    CheckState(messenger, process.log);

    while (!in.Empty()) {
        uint8_t control = in.Byte();
        uint8_t length = in.Byte();
        std::string bytes(length == 255 ? in.Rest() : in.Bytes(length));
        if (control & 8) AppendChecksum(bytes);

        host.currentSender = kAddressPool[control & 7];
        messenger.DatagramArrived(bytes, host.currentSender);
        CheckState(messenger, process.log);

        RunAction((control >> 4) & 7, in, messenger, process.clock);
        CheckState(messenger, process.log);
    }
    return 0;
}
