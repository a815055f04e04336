// The receiver, presence, chat lines and the partner choice, driven through
// a recording host and a clock the test sets.

#include "core/messenger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core_test_support.h"
#include "core/datagram.h"
#include "fake_messenger_host.h"

namespace tolvane {
namespace {

using testing::FakeClock;
using testing::FakeMessengerHost;
using testing::LocalTime;
using testing::OpenedMemo;
using testing::ReadFileBytes;
using testing::SentDatagram;
using testing::TempFolder;
using testing::WithChecksum;

// The address the recording host reports as this copy's own unless a test changes localAddresses;
// once this copy has announced, datagrams from it count as its own echo.
const std::string kOwnAddress = "10.0.0.5";
// The two refusal lines SendChatToPartner writes to the event list; the nickname refusal wins when
// both apply.
const std::string kNickRefusal = "! 먼저 Config메뉴에서 별명을 지으세요.";
const std::string kPartnerRefusal = "! 좌측창에서 대화상대를 먼저 정해야 합니다.";
// One hour in milliseconds, 60 × 60 × 1000; AnnounceTick prunes rows heard longer ago than this.
constexpr LocalMillis kHour = 3'600'000;

// One copy of the program: its log, its host and its messenger.
struct World {
    // Members are built in declaration order, so the clock exists before the log that reads it and
    // the host before the messenger that keeps it; reordering them would hand out references to
    // objects not yet built.
    TempFolder folder;
    // Advance and Set move this clock; the log, the heard times and the pruning all read it.
    FakeClock clock{LocalTime(2024, 12, 14, 9, 5, 3)};
    EventLog log{clock, folder.File("LOG.TXT")};
    FakeMessengerHost host;
    // One recording host fills all three of the messenger's host parameters, so every send,
    // window, message and repaint lands in one place for the asserts.
    Messenger messenger{host, host, host, log, clock};

    // A datagram whose text is given in UTF-8, with a correct suffix.
    void Receive(const std::string& text, const std::string& from) {
        // ToAnsi turns the UTF-8 into the code page's bytes before the suffix is computed, so
        // Hangul tests carry the bytes a peer would send.
        messenger.DatagramArrived(WithChecksum(ToAnsi(text)), from);
    }
    // A peer is heard through its acknowledgement, which is never answered.
    void Heard(const std::string& nick, const std::string& from) {
        // An acknowledgement adds or refreshes the row as a request does but draws no reply, so
        // setup leaves host.sent empty.
        Receive("ACK LOGIN " + nick, from);
    }
    // This copy announces `nick` from kOwnAddress; the broadcast is forgotten.
    void Announce(const std::string& nick) {
        // The nickname is set before the broadcast; clearing sent afterwards means later
        // expectations see only their own datagrams.
        messenger.SetNickName(nick);
        messenger.Announce();
        host.sent.clear();
    }
    // A click reaches the messenger only through the grid's cursor and its selection event, not
    // through a direct call.
    void Click(int row) { messenger.Grid().MoveCursor(row); }

    // "nick@address" for every peer row.
    std::vector<std::string> Rows() const {
        // Row 0 is the title row, so peer rows start at 1 and an empty table yields an empty
        // vector.
        std::vector<std::string> rows;
        const PeerGrid& grid = messenger.Grid();
        for (int r = 1; r < grid.RowCount(); ++r)
            rows.push_back(grid.Cell(kNickColumn, r) + "@" + grid.Cell(kAddressColumn, r));
        return rows;
    }
    // Event messages without their time stamps, from list line `from` on.
    std::vector<std::string> Messages(size_t from = 0) const {
        std::vector<std::string> out;
        for (size_t i = from; i < log.Lines().size(); ++i)
            out.push_back(log.Lines()[i].substr(std::string("[12-14 09:05:03] ").size()));
        return out;
    }
    LocalMillis HeardAt(int row) const {
        // A cell that does not parse fails the test through EXPECT_TRUE and the function then
        // returns 0.
        LocalMillis t = 0;
        EXPECT_TRUE(ParseDayNumberText(messenger.Grid().Cell(kTimeColumn, row), t));
        return t;
    }
};

using Rows = std::vector<std::string>;
using Messages = std::vector<std::string>;

// --- receiver ---------------------------------------------------------------

struct DispatchCase {
    // Shown by SCOPED_TRACE, so a failing case can be told apart from the others.
    const char* name;
    // Passed unchanged to DatagramArrived, so a case can carry bad check digits; Intact builds the
    // good ones.
    std::string datagram;  // raw bytes as received
    std::string from;
    // Every datagram the host was asked to send while handling this one, in order.
    std::vector<SentDatagram> sent;
    Rows rows;
    // Only the lines this datagram adds; lines written during setup are skipped by the count taken
    // before dispatch.
    Messages events;
    // How often the host was asked to call the chat window up; with this default and the empty
    // memos most cases can leave both out.
    int chattingClicks = 0;
    std::vector<OpenedMemo> memos = {};
};

// The same bytes World::Receive would pass, usable while building the table before any World
// exists.
std::string Intact(const std::string& utf8) { return WithChecksum(ToAnsi(utf8)); }

// Each case starts a fresh World, so no row, echo address or log line from one case reaches the
// next.
TEST(ReceiverTest, DispatchTable) {
    // Before each case: this copy announced "me" from 10.0.0.5 and knows bee at 10.0.0.7.
    const Rows justBee = {"bee@10.0.0.7"};
    // The suffix width shows here: "HELLO WORLD 123" is 15 bytes and its intact form is logged as
    // 20, so the suffix adds 5, the width of " [FF]". A bare " [FF]" passes the check and is then
    // logged as unknown, while "ab" is too short and is logged as a data miss. A reply depends on
    // bytes 0-2 reading REQ, yet the row is added whatever they hold. The memo's twelve-digit
    // field is not held to the text: 999 still delivers "hi".
    const DispatchCase cases[] = {
        {"empty datagram: no trace", "", "10.0.0.9", {}, justBee, {}},
        {"wrong check digits",
         "REQ CHAT hi [00]",
         "10.0.0.9",
         {},
         justBee,
         {"! UDP DATA MISS (IP:10.0.0.9)"}},
        {"shorter than the suffix",
         "ab",
         "10.0.0.9",
         {},
         justBee,
         {"! UDP DATA MISS (IP:10.0.0.9)"}},
        {"login request from another host is answered once",
         Intact("REQ LOGIN cat"),
         "10.0.0.8",
         {{"10.0.0.8", 8123, MakeLoginAck("me")}},
         {"bee@10.0.0.7", "cat@10.0.0.8"},
         {}},
        {"login acknowledgement is never answered",
         Intact("ACK LOGIN cat"),
         "10.0.0.8",
         {},
         {"bee@10.0.0.7", "cat@10.0.0.8"},
         {}},
        {"login behind other bytes 0-2 is not answered",
         Intact("XYZ LOGIN cat"),
         "10.0.0.8",
         {},
         {"bee@10.0.0.7", "cat@10.0.0.8"},
         {}},
        {"own login request adds own row unanswered",
         Intact("REQ LOGIN me"),
         kOwnAddress,
         {},
         {"bee@10.0.0.7", "me@10.0.0.5"},
         {}},
        {"login from a known address replaces its row",
         Intact("REQ LOGIN bumble"),
         "10.0.0.7",
         {{"10.0.0.7", 8123, MakeLoginAck("me")}},
         {"bumble@10.0.0.7"},
         {}},
        {"two-word nickname",
         Intact("ACK LOGIN Kim Chulsoo"),
         "10.0.0.8",
         {},
         {"Kim Chulsoo@10.0.0.8", "bee@10.0.0.7"},
         {}},
        {"logout removes the sender's row", Intact("REQ LOGOUT bee"), "10.0.0.7", {}, {}, {}},
        {"logout behind ACK removes it too", Intact("ACK LOGOUT bee"), "10.0.0.7", {}, {}, {}},
        {"logout from an unknown address changes nothing",
         Intact("REQ LOGOUT bee"),
         "10.0.0.9",
         {},
         justBee,
         {}},
        {"chat from a peer", Intact("REQ CHAT hello"), "10.0.0.7", {}, justBee, {"C<[bee]: hello"}},
        {"chat from an unknown address",
         Intact("REQ CHAT hello"),
         "10.0.0.9",
         {},
         justBee,
         {"C<[무명]: hello"}},
        {"chat in Hangul",
         Intact("REQ CHAT 안녕하세요"),
         "10.0.0.7",
         {},
         justBee,
         {"C<[bee]: 안녕하세요"}},
        {"chat beginning with ! calls the window up",
         Intact("REQ CHAT !look"),
         "10.0.0.7",
         {},
         justBee,
         {"C<[bee]: !look"},
         1},
        {"! later in the line does not",
         Intact("REQ CHAT look!"),
         "10.0.0.7",
         {},
         justBee,
         {"C<[bee]: look!"},
         0},
        {"empty chat line is still logged",
         Intact("REQ CHAT "),
         "10.0.0.7",
         {},
         justBee,
         {"C<[bee]: "}},
        {"memo from a peer opens a window",
         Intact("REQ MEMO 000000000004 a\r\nb"),
         "10.0.0.7",
         {},
         justBee,
         {"M<[bee]: a\r\nb"},
         0,
         {{"bee", "10.0.0.7", "a\r\nb"}}},
        {"memo from an unknown address",
         Intact("REQ MEMO 000000000999 hi"),
         "10.0.0.9",
         {},
         justBee,
         {"M<[무명]: hi"},
         0,
         {{"무명", "10.0.0.9", "hi"}}},
        {"unknown command of 20 bytes",
         Intact("HELLO WORLD 123"),
         "10.0.0.7",
         {},
         justBee,
         {"! UNKNOWN MSG SKIPPED (Length 20)"}},
        {"bare suffix", " [FF]", "10.0.0.7", {}, justBee, {"! UNKNOWN MSG SKIPPED (Length 5)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.Announce("me");
        w.Heard("bee", "10.0.0.7");
        // Whatever setup logged is counted here, so Messages(before) holds only what the case's
        // datagram adds.
        size_t before = w.log.Lines().size();

        // The raw case bytes go in directly, so the check-digit cases reach the receiver exactly
        // as written.
        w.messenger.DatagramArrived(c.datagram, c.from);

        EXPECT_EQ(w.host.sent, c.sent);
        EXPECT_EQ(w.Rows(), c.rows);
        EXPECT_EQ(w.Messages(before), c.events);
        EXPECT_EQ(w.host.chattingClicks, c.chattingClicks);
        EXPECT_EQ(w.host.memos, c.memos);
        // Every line the receiver writes is recorded: status panel 2 shows it.
        if (!c.events.empty()) {
            EXPECT_EQ(w.log.StatusText(), w.log.Lines().back());
        }
    }
}

// Both units run, a one-byte letter and a Hangul syllable, so the limit is checked in characters
// through LeftChars rather than in bytes.
TEST(ReceiverTest, ReceivedTextIsCutTo200CharactersInTheEventLine) {
    for (const std::string unit : {"x", "가"}) {
        SCOPED_TRACE(unit);
        World w;
        w.Heard("bee", "10.0.0.7");
        std::string text;
        // 250 units, 50 past the limit, so the cut shows in both the chat line and the memo line.
        for (int i = 0; i < 250; ++i) text += unit;
        w.Receive("REQ CHAT " + text, "10.0.0.7");
        w.Receive("REQ MEMO 000000000500 " + text, "10.0.0.7");
        EXPECT_EQ(w.Messages(), (Messages{"C<[bee]: " + LeftChars(text, 200),
                                          "M<[bee]: " + LeftChars(text, 200)}));
        // ASSERT stops the case before memos[0] is indexed if no window opened.
        ASSERT_EQ(w.host.memos.size(), 1u);
        EXPECT_EQ(w.host.memos[0].text, text);  // the window gets all of it
    }
}

// The echo is recognised from the sender address alone: an empty datagram from kOwnAddress and a
// bad one from elsewhere restart nothing, while a bad one from kOwnAddress records the echo and
// restarts the timer, then still fails the check, is logged as a data miss and adds no row.
TEST(ReceiverTest, OwnEchoIsRecognisedBeforeTheChecksum) {
    World w;
    w.Announce("me");
    w.messenger.DatagramArrived("", kOwnAddress);  // empty: dropped before anything
    EXPECT_EQ(w.host.timerRestarts, 0);
    w.messenger.DatagramArrived("REQ LOGIN me [00]", "10.0.0.9");
    EXPECT_EQ(w.host.timerRestarts, 0);

    w.messenger.DatagramArrived("REQ LOGIN me [00]", kOwnAddress);
    EXPECT_EQ(w.host.timerRestarts, 1);
    EXPECT_EQ(w.messenger.SelfEchoIP(), kOwnAddress);
    EXPECT_EQ(w.Messages().back(), "! UDP DATA MISS (IP:10.0.0.5)");
    EXPECT_TRUE(w.Rows().empty());

    // Only once per run.
    w.Receive("REQ LOGIN me", kOwnAddress);
    // The echo address is already recorded, so a second, intact request from it leaves the restart
    // count at 1.
    EXPECT_EQ(w.host.timerRestarts, 1);
}

// MyNick is still empty here, so the acknowledgement this copy sends back to its own address
// carries an empty nickname, and SelfEchoIP stays empty.
TEST(ReceiverTest, NoEchoBeforeAnyAnnouncement) {
    World w;
    w.Receive("REQ LOGIN me", kOwnAddress);
    EXPECT_EQ(w.host.timerRestarts, 0);
    EXPECT_EQ(w.messenger.SelfEchoIP(), "");
    // Without own addresses every login request is answered, even this one.
    EXPECT_EQ(w.host.sent, (std::vector<SentDatagram>{{kOwnAddress, 8123, MakeLoginAck("")}}));
}

// The echo address may sit in any slot: here it is the second of two, and matching it holds back
// the acknowledgement just as slot 0 would.
TEST(ReceiverTest, EchoMatchesAnyFilledSlot) {
    World w;
    w.host.localAddresses = {"192.168.7.2", "10.0.0.5"};
    w.Announce("me");
    w.Receive("REQ LOGIN me", "10.0.0.5");
    EXPECT_EQ(w.messenger.SelfEchoIP(), "10.0.0.5");
    EXPECT_EQ(w.host.timerRestarts, 1);
    EXPECT_TRUE(w.host.sent.empty());  // own announcement: no acknowledgement
}

// Even though the acknowledgement throws, ant ends up sorted above bee.
TEST(ReceiverTest, FailedReplyStillLeavesTheTableSorted) {
    World w;
    w.Heard("bee", "10.0.0.7");
    w.host.failSends = true;
    w.Receive("REQ LOGIN ant", "10.0.0.1");  // the acknowledgement throws
    EXPECT_EQ(w.Rows(), (Rows{"ant@10.0.0.1", "bee@10.0.0.7"}));
}

// Click(1) chooses bee; the throwing reply for cat must not leave the receiver unable to take the
// next datagram. After ant's login the rows are ant, bee, cat, and the choice follows bee to row
// 2.
TEST(ReceiverTest, FailedReplyEndsOnlyThatDatagram) {
    World w;
    w.Announce("me");
    w.Heard("bee", "10.0.0.7");
    w.Click(1);
    w.host.failSends = true;
    w.Receive("REQ LOGIN cat", "10.0.0.8");  // the acknowledgement throws
    w.host.failSends = false;

    w.Receive("REQ CHAT still here", "10.0.0.8");
    EXPECT_EQ(w.Messages().back(), "C<[cat]: still here");
    // The selection event is attached again: a removal under the cursor reaches it.
    w.Receive("REQ LOGIN ant", "10.0.0.1");
    EXPECT_EQ(w.Rows(), (Rows{"ant@10.0.0.1", "bee@10.0.0.7", "cat@10.0.0.8"}));
    EXPECT_EQ(w.messenger.SelectedRow(), 2);
    // Cursor and choice move to cat at row 3.
    w.Click(3);
    // The logout is matched by address alone, with no nickname; removing ant leaves two peer rows,
    // so cursor row 3 is gone, the grid moves the cursor to row 2 and its event sets the choice
    // there, still on cat.
    w.Receive("REQ LOGOUT", "10.0.0.1");
    EXPECT_EQ(w.messenger.SelectedRow(), 2);
    EXPECT_EQ(w.messenger.StatusPanel(1), "cat");
}

// --- presence ---------------------------------------------------------------

TEST(PresenceTest, AnnouncementBroadcastsTheNicknameInForce) {
    World w;
    w.messenger.SetNickName("홍길동");
    w.messenger.Announce();
    EXPECT_EQ(w.messenger.MyNick(), "홍길동");
    EXPECT_EQ(w.messenger.StatusPanel(0), "홍길동");
    EXPECT_EQ(w.host.sent,
              (std::vector<SentDatagram>{{"255.255.255.255", 8123, MakeLoginRequest("홍길동")}}));
    EXPECT_EQ(w.messenger.LocalIPs()[0], kOwnAddress);
}

TEST(PresenceTest, LocalAddressSlots) {
    World w;
    for (int i = 1; i <= 12; ++i) w.host.localAddresses.push_back("10.1.0." + std::to_string(i));
    w.Announce("me");  // 13 addresses: only the first ten are kept
    EXPECT_EQ(w.messenger.LocalIPs()[0], kOwnAddress);
    EXPECT_EQ(w.messenger.LocalIPs()[9], "10.1.0.9");

    w.host.localAddresses = {"10.2.0.1", "10.2.0.2"};
    w.Announce("me");  // fewer: the later slots keep the earlier addresses
    EXPECT_EQ(w.messenger.LocalIPs()[0], "10.2.0.1");
    EXPECT_EQ(w.messenger.LocalIPs()[1], "10.2.0.2");
    EXPECT_EQ(w.messenger.LocalIPs()[2], "10.1.0.2");

    // No IPv4 address at all: the announcement still goes out, slots unchanged.
    auto slots = w.messenger.LocalIPs();
    w.host.localAddresses.clear();
    w.messenger.Announce();
    EXPECT_EQ(w.messenger.LocalIPs(), slots);
    EXPECT_EQ(w.host.sent,
              (std::vector<SentDatagram>{{"255.255.255.255", 8123, MakeLoginRequest("me")}}));
}

// An unreadable host name makes Announce show a message and stop before it sends, before it
// touches the address slots and before it updates status panel 0, which still reads old.
TEST(PresenceTest, UnknownHostNameStopsTheAnnouncement) {
    World w;
    w.Announce("old");
    auto slots = w.messenger.LocalIPs();
    w.host.hostNameReadable = false;
    w.host.localAddresses = {"10.9.9.9"};
    w.messenger.SetNickName("new");
    w.messenger.Announce();

    EXPECT_EQ(w.host.messages, std::vector<std::string>{"Sorry, your host unknown!"});
    EXPECT_TRUE(w.host.sent.empty());
    EXPECT_EQ(w.messenger.LocalIPs(), slots);
    EXPECT_EQ(w.messenger.StatusPanel(0), "old");
    EXPECT_EQ(w.messenger.MyNick(), "new");  // taken before the host name was read
}

TEST(PresenceTest, SameNicknameFromOtherAddressesGetsNumbered) {
    World w;
    w.Heard("N", "10.0.0.1");
    w.Heard("N", "10.0.0.2");
    w.Heard("N", "10.0.0.3");
    EXPECT_EQ(w.Rows(), (Rows{"N@10.0.0.1", "N(2)@10.0.0.2", "N(3)@10.0.0.3"}));

    // Re-announcing from the same address frees the old row first.
    w.Heard("N", "10.0.0.1");
    w.Heard("N", "10.0.0.3");
    EXPECT_EQ(w.Rows(), (Rows{"N@10.0.0.1", "N(2)@10.0.0.2", "N(3)@10.0.0.3"}));

    // A freed name is taken again by the next one to claim it.
    w.Receive("REQ LOGOUT N", "10.0.0.1");
    w.Heard("N", "10.0.0.4");
    EXPECT_EQ(w.Rows(), (Rows{"N@10.0.0.4", "N(2)@10.0.0.2", "N(3)@10.0.0.3"}));

    // A peer whose real nickname looks like a numbered one pushes on to the next free number.
    w.Heard("N(2)", "10.0.0.5");
    EXPECT_EQ(w.Rows(), (Rows{"N@10.0.0.4", "N(2)@10.0.0.2", "N(2)(2)@10.0.0.5", "N(3)@10.0.0.3"}));
}

TEST(PresenceTest, RefreshKeepsTheRowAndUpdatesTheTime) {
    World w;
    // Every row heard before the clock moves carries this time.
    LocalMillis first = w.clock.Now();
    w.Heard("bee", "10.0.0.7");
    w.Heard("cat", "10.0.0.8");
    EXPECT_EQ(w.HeardAt(1), first);

    // Five minutes and 250 ms, 300 250 ms, so bee's refreshed time is exactly first plus that.
    w.clock.Advance(5 * 60 * 1000 + 250);
    w.Heard("bee", "10.0.0.7");
    EXPECT_EQ(w.Rows(), (Rows{"bee@10.0.0.7", "cat@10.0.0.8"}));
    EXPECT_EQ(w.HeardAt(1), first + 5 * 60 * 1000 + 250);
    // cat was not heard again, so its time is unchanged.
    EXPECT_EQ(w.HeardAt(2), first);

    // A new nickname from the same address replaces the old row.
    w.Heard("ant", "10.0.0.8");
    EXPECT_EQ(w.Rows(), (Rows{"ant@10.0.0.8", "bee@10.0.0.7"}));
    // A new address with the same nickname shows twice.
    w.Heard("bee", "10.0.0.70");
    // The second bee gets the number suffix and sorts after the first.
    EXPECT_EQ(w.Rows(), (Rows{"ant@10.0.0.8", "bee@10.0.0.7", "bee(2)@10.0.0.70"}));
}

// At the tick ant is exactly kHour old, bee kHour plus 1 s and cat kHour minus 1 s; only bee goes,
// so a row must be older than one hour, not equal to it, to be pruned.
TEST(PresenceTest, TickPrunesRowsOlderThanOneHour) {
    World w;
    LocalMillis start = w.clock.Now();
    w.Heard("ant", "10.0.0.1");  // will be exactly one hour old
    w.clock.Set(start - 1000);
    w.Heard("bee", "10.0.0.2");  // one hour and a second
    w.clock.Set(start + 1000);
    w.Heard("cat", "10.0.0.3");

    w.clock.Set(start + kHour);
    w.messenger.AnnounceTick();
    EXPECT_EQ(w.Rows(), (Rows{"ant@10.0.0.1", "cat@10.0.0.3"}));
    // Each tick asks the host for one tray refresh.
    EXPECT_EQ(w.host.trayRefreshes, 1);
}

// Sorted rows are ant, bee, cat, dog, eel, with ant, bee and dog 1 s past the hour at the first
// tick. That tick removes ant and dog; bee, right after ant, survives it and goes on the second
// tick.
TEST(PresenceTest, OfTwoAdjacentStaleRowsOnlyTheFirstGoesPerTick) {
    World w;
    LocalMillis start = w.clock.Now();
    w.Heard("ant", "10.0.0.1");
    w.Heard("bee", "10.0.0.2");
    w.clock.Set(start + kHour);
    w.Heard("cat", "10.0.0.3");
    w.Heard("eel", "10.0.0.5");
    // dog is stale too but sits between fresh rows, so it goes on the first tick.
    w.clock.Set(start - 1000);
    w.Heard("dog", "10.0.0.4");

    w.clock.Set(start + kHour + 1000);
    w.messenger.AnnounceTick();
    EXPECT_EQ(w.Rows(), (Rows{"bee@10.0.0.2", "cat@10.0.0.3", "eel@10.0.0.5"}));
    w.messenger.AnnounceTick();
    EXPECT_EQ(w.Rows(), (Rows{"cat@10.0.0.3", "eel@10.0.0.5"}));
}

TEST(PresenceTest, TickReannouncesOnlyWithANickname) {
    World w;
    // With no nickname the tick sends nothing at all.
    w.messenger.AnnounceTick();
    EXPECT_TRUE(w.host.sent.empty());

    w.Announce("me");
    w.messenger.AnnounceTick();
    EXPECT_EQ(w.host.sent,
              (std::vector<SentDatagram>{{"255.255.255.255", 8123, MakeLoginRequest("me")}}));

    // A failed announcement neither stops the pruning nor leaves the tick.
    LocalMillis start = w.clock.Now();
    w.Heard("bee", "10.0.0.2");
    w.clock.Set(start + 2 * kHour);
    w.host.failSends = true;
    EXPECT_NO_THROW(w.messenger.AnnounceTick());
    EXPECT_TRUE(w.Rows().empty());
    // Three ticks ran in this test, one tray refresh each, the failing one included.
    EXPECT_EQ(w.host.trayRefreshes, 3);
}

TEST(PresenceTest, SortIsStableAndNeverMovesTheTitleRow) {
    World w;
    // A three-way comparison that ignores case, so bee, Bee and BEE compare equal and only their
    // arrival order places them.
    w.messenger.Grid().SetCollation([](const std::string& a, const std::string& b) {
        std::string x = a, y = b;
        for (auto& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : y) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return x.compare(y);
    });
    w.Heard("bee", "10.0.0.1");
    w.Heard("Bee", "10.0.0.2");
    w.Heard("ant", "10.0.0.3");
    w.Heard("BEE", "10.0.0.4");
    EXPECT_EQ(w.Rows(), (Rows{"ant@10.0.0.3", "bee@10.0.0.1", "Bee@10.0.0.2", "BEE@10.0.0.4"}));
    // A refreshed row is made anew: it goes after its equals.
    w.Heard("bee", "10.0.0.1");
    EXPECT_EQ(w.Rows(), (Rows{"ant@10.0.0.3", "Bee@10.0.0.2", "BEE@10.0.0.4", "bee@10.0.0.1"}));
    // Row 0 keeps its title cells after every sort.
    EXPECT_EQ(w.messenger.Grid().Cell(kNickColumn, 0), "별명");
    EXPECT_EQ(w.messenger.Grid().Cell(kAddressColumn, 0), "IP ADDRESS");
}

TEST(PresenceTest, LogoutBroadcastsTheNicknameInForce) {
    World w;
    w.Announce("me");
    w.messenger.SendLogout();
    EXPECT_EQ(w.host.sent,
              (std::vector<SentDatagram>{{"255.255.255.255", 8123, MakeLogout("me")}}));
}

TEST(PresenceTest, AnnouncementsAndLogoutAlsoGoToEveryListedAddress) {
    World w;
    // Listed addresses get every announcement, tick and logout after the broadcast, in list order.
    w.messenger.SetAnnounceTo({"10.1.2.255", "192.168.7.9"});
    auto everyone = [](const std::string& bytes) {
        return std::vector<SentDatagram>{{"255.255.255.255", 8123, bytes},
                                         {"10.1.2.255", 8123, bytes},
                                         {"192.168.7.9", 8123, bytes}};
    };
    w.messenger.SetNickName("me");
    w.messenger.Announce();
    EXPECT_EQ(w.host.sent, everyone(MakeLoginRequest("me")));
    w.host.sent.clear();
    w.messenger.AnnounceTick();
    EXPECT_EQ(w.host.sent, everyone(MakeLoginRequest("me")));
    w.host.sent.clear();
    w.messenger.SendLogout();
    EXPECT_EQ(w.host.sent, everyone(MakeLogout("me")));

    // One address out of reach keeps no other from hearing us; the failure
    // surfaces once, afterwards, as a failed broadcast would.
    for (const char* unreachable : {"255.255.255.255", "10.1.2.255"}) {
        w.host.sent.clear();
        // Failed sends are not recorded, so two of the three arrive each time; Announce throws
        // SendError only after trying all three, while the tick swallows it.
        w.host.failAddresses = {unreachable};
        EXPECT_THROW(w.messenger.Announce(), SendError) << unreachable;
        EXPECT_EQ(w.host.sent.size(), 2u) << unreachable;
        w.host.sent.clear();
        EXPECT_NO_THROW(w.messenger.AnnounceTick());  // the tick stays silent
        EXPECT_EQ(w.host.sent.size(), 2u) << unreachable;
    }
    // Answers come back through the receiver as from any peer.
    w.host.failAddresses.clear();
    w.host.sent.clear();
    // The far peer's request is answered directly at its own address, not through the list.
    w.Receive("REQ LOGIN far", "10.1.2.7");
    EXPECT_EQ(w.Rows(), (Rows{"far@10.1.2.7"}));
    EXPECT_EQ(w.host.sent, (std::vector<SentDatagram>{{"10.1.2.7", 8123, MakeLoginAck("me")}}));
}

TEST(PresenceTest, AnnouncementsGoOutOfEveryInterfaceAsItIsAtThatMoment) {
    World w;
    // Builds an interface that is up, running and broadcast-capable, with one IPv4 address and its
    // broadcast address.
    auto lan = [](int index, const char* name, const char* address, const char* broadcast) {
        NetworkInterface iface;
        iface.index = index;
        iface.name = name;
        iface.up = iface.running = iface.canBroadcast = true;
        iface.ipv4 = {{address, broadcast}};
        return iface;
    };
    const NetworkInterface office = lan(2, "eth0", "10.0.1.5", "10.0.1.255");
    const NetworkInterface vpn = lan(7, "tap0", "172.16.4.9", "172.16.7.255");
    w.host.interfaces = {office};
    w.messenger.SetAnnounceTo({"172.16.7.255", "10.1.3.17"});
    const std::string login = MakeLoginRequest("me");

    w.messenger.SetNickName("me");
    w.messenger.Announce();
    // With interfaces known, the broadcast is sent once per interface and tagged with its index, 2
    // here; both listed addresses follow untagged because neither is office's broadcast address.
    EXPECT_EQ(w.host.sent, (std::vector<SentDatagram>{{"255.255.255.255", 8123, login, 2},
                                                      {"172.16.7.255", 8123, login},
                                                      {"10.1.3.17", 8123, login}}));

    // The VPN comes up: the next tick broadcasts on it too, and its network's
    // listed broadcast address is no longer sent to (it would arrive twice).
    w.host.interfaces = {office, vpn};
    w.host.sent.clear();
    w.messenger.AnnounceTick();
    const auto both = [](const std::string& bytes) {
        return std::vector<SentDatagram>{{"255.255.255.255", 8123, bytes, 2},
                                         {"255.255.255.255", 8123, bytes, 7},
                                         {"10.1.3.17", 8123, bytes}};
    };
    EXPECT_EQ(w.host.sent, both(login));
    w.host.sent.clear();
    w.messenger.SendLogout();
    EXPECT_EQ(w.host.sent, both(MakeLogout("me")));

    // An interface that refuses the datagram keeps no other from it; the
    // failure surfaces once, afterwards.
    w.host.failInterfaces = {2};
    w.host.sent.clear();
    EXPECT_THROW(w.messenger.Announce(), SendError);
    EXPECT_EQ(w.host.sent, (std::vector<SentDatagram>{{"255.255.255.255", 8123, login, 7},
                                                      {"10.1.3.17", 8123, login}}));

    // Replies still go to the sender's address, left to the routing table.
    w.host.sent.clear();
    w.Receive("REQ LOGIN vpnpeer", "172.16.5.1");
    // The acknowledgement carries no interface index.
    EXPECT_EQ(w.host.sent,
              (std::vector<SentDatagram>{{"172.16.5.1", 8123, MakeLoginAck("me")}}));
}

// --- chat lines ---------------------------------------------------------------

TEST(ChatTest, RefusalsGoToTheListOnlyNicknameFirst) {
    struct Case {
        const char* name;
        bool nickname;
        int click;  // -1: no click
        std::string refusal;
    };
    // Row 0 is the title row, so clicking it counts as having no partner.
    const Case cases[] = {
        {"no nickname though a partner is chosen", false, 1, kNickRefusal},
        {"no nickname, no partner", false, -1, kNickRefusal},
        {"no partner chosen", true, -1, kPartnerRefusal},
        {"title row clicked", true, 0, kPartnerRefusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        if (c.nickname) w.Announce("me");
        w.Heard("bee", "10.0.0.7");
        w.host.sent.clear();
        if (c.click >= 0) w.Click(c.click);
        std::string edit = "hello";
        w.messenger.SendChatToPartner(edit);

        // The refusal goes only to the list: status text stays empty, no log file is created,
        // nothing is sent and the edit text is untouched.
        EXPECT_EQ(w.Messages(), Messages{c.refusal});
        EXPECT_EQ(w.log.StatusText(), "");
        EXPECT_FALSE(std::filesystem::exists(w.log.LogFilePath()));
        EXPECT_TRUE(w.host.sent.empty());
        EXPECT_EQ(edit, "hello");
    }
}

TEST(ChatTest, LineIsLoggedThenSentToThePartner) {
    World w;
    w.Announce("me");
    w.Heard("bee", "10.0.0.7");
    w.Heard("cat", "10.0.0.8");
    w.Click(2);
    std::vector<std::string> linesAtSend;
    // beforeSend runs just before the host records the send, so linesAtSend shows the list at that
    // moment: the outgoing line is logged first.
    w.host.beforeSend = [&] { linesAtSend = w.Messages(); };

    std::string edit = "안녕 cat";
    w.messenger.SendChatToPartner(edit);

    EXPECT_EQ(linesAtSend, Messages{"C>[me]: 안녕 cat"});
    EXPECT_EQ(w.host.sent, (std::vector<SentDatagram>{{"10.0.0.8", 8123, MakeChat("안녕 cat")}}));
    // A successful send clears the edit text.
    EXPECT_EQ(edit, "");
    EXPECT_EQ(w.log.StatusText(), w.log.Lines().back());
    std::string recorded = ToAnsi("C>[me]: 안녕 cat");
    // The on-disk record holds the line in code-page bytes followed by a space, read from the
    // offset this log file format uses.
    std::string record = ReadFileBytes(w.log.LogFilePath()).substr(256 + 15, recorded.size() + 1);
    EXPECT_EQ(record, recorded + " ");
}

TEST(ChatTest, EmptyLineSendsNothingAndLogsNothing) {
    World w;
    w.Announce("me");
    w.Heard("bee", "10.0.0.7");
    w.Click(1);
    std::string edit;
    // Nickname and partner are in place, yet an empty line writes no line and sends no datagram.
    w.messenger.SendChatToPartner(edit);
    EXPECT_TRUE(w.host.sent.empty());
    EXPECT_TRUE(w.Messages().empty());
    EXPECT_EQ(edit, "");
}

TEST(ChatTest, SendErrorLeavesTheLineLoggedAndTheTextInPlace) {
    World w;
    w.Announce("me");
    w.Heard("bee", "10.0.0.7");
    w.Click(1);
    w.host.failSends = true;
    std::string edit = "lost";
    // The line is logged before sending, so a throwing send leaves it in the list, and the edit is
    // cleared only after a successful send.
    EXPECT_THROW(w.messenger.SendChatToPartner(edit), SendError);
    EXPECT_EQ(w.Messages(), Messages{"C>[me]: lost"});
    EXPECT_EQ(edit, "lost");
}

TEST(ChatTest, PartnerRowPastTheEndSendsNothing) {
    World w;
    w.Announce("me");
    w.Heard("ant", "10.0.0.1");
    w.Heard("bee", "10.0.0.2");
    w.Heard("cat", "10.0.0.3");
    w.Click(1);
    // Chosen the way the receiver chooses: the grid's cursor stays on row 1.
    w.messenger.ChoosePartner(3);
    w.Receive("REQ LOGOUT", "10.0.0.3");
    ASSERT_EQ(w.messenger.SelectedRow(), 3);

    std::string edit = "anyone?";
    size_t lines = w.log.Lines().size();
    // A chosen row beyond the table sends nothing, logs nothing and keeps the edit text.
    w.messenger.SendChatToPartner(edit);
    EXPECT_TRUE(w.host.sent.empty());
    EXPECT_EQ(w.log.Lines().size(), lines);
    EXPECT_EQ(edit, "anyone?");
}

TEST(ChatTest, WholeLongLineIsSentAndListed) {
    World w;
    w.Announce("me");
    w.Heard("bee", "10.0.0.7");
    w.Click(1);
    // 300 characters, past the 200 the receiver keeps in its event line: outgoing lines are listed
    // and sent whole.
    std::string text(300, 'q');
    std::string edit = text;
    w.messenger.SendChatToPartner(edit);
    EXPECT_EQ(w.Messages(), Messages{"C>[me]: " + text});
    ASSERT_EQ(w.host.sent.size(), 1u);
    EXPECT_EQ(ParseDatagram(w.host.sent[0].bytes).text, text);
}

// --- partner choice -------------------------------------------------------------

TEST(SelectionTest, ClickingTheTitleRowChoosesNobody) {
    World w;
    w.Heard("bee", "10.0.0.7");
    w.Click(0);
    EXPECT_EQ(w.messenger.SelectedRow(), 0);
    // With row 0 chosen, panel 1 shows the title row's nickname caption.
    EXPECT_EQ(w.messenger.StatusPanel(1), "별명");
}

TEST(SelectionTest, ChosenPeerFollowsItsRowWhenAnotherSortsAboveIt) {
    World w;
    w.Heard("bee", "10.0.0.2");
    w.Heard("cat", "10.0.0.3");
    w.Click(2);
    ASSERT_EQ(w.messenger.StatusPanel(1), "cat");

    // ant sorts above cat, so cat's row moves from 2 to 3 and the choice follows it there.
    w.Receive("REQ LOGIN ant", "10.0.0.1");
    EXPECT_EQ(w.Rows(), (Rows{"ant@10.0.0.1", "bee@10.0.0.2", "cat@10.0.0.3"}));
    EXPECT_EQ(w.messenger.SelectedRow(), 3);
    EXPECT_EQ(w.messenger.StatusPanel(1), "cat");
}

TEST(SelectionTest, RemovalAboveLeavesTheRowNumberOnTheNextPeerUntilTheNextLogin) {
    World w;
    w.Announce("me");
    w.Heard("bee", "10.0.0.2");
    w.Heard("cat", "10.0.0.3");
    w.Heard("dog", "10.0.0.4");
    w.Click(2);
    // bee, above the cursor, leaves; cursor row 2 still exists, now holding dog, so the row number
    // stays 2 while panel 1 still names cat.
    w.Receive("REQ LOGOUT bee", "10.0.0.2");

    EXPECT_EQ(w.messenger.SelectedRow(), 2);
    EXPECT_EQ(w.messenger.StatusPanel(1), "cat");
    std::string edit = "to cat?";
    w.messenger.SendChatToPartner(edit);
    ASSERT_EQ(w.host.sent.size(), 1u);
    EXPECT_EQ(w.host.sent[0].address, "10.0.0.4");  // dog's

    // The next login looks up panel 1's nickname again, finds cat at row 1 and chooses it.
    w.Heard("dog", "10.0.0.4");
    EXPECT_EQ(w.messenger.SelectedRow(), 1);
    EXPECT_EQ(w.messenger.StatusPanel(1), "cat");
}

TEST(SelectionTest, RemovalUnderTheCursorMovesTheChoiceWithIt) {
    World w;
    w.Heard("bee", "10.0.0.2");
    w.Heard("cat", "10.0.0.3");
    w.Click(2);
    // Removing bee leaves one peer row, so cursor row 2 is gone; the grid moves the cursor to row
    // 1 and its event chooses cat there.
    w.Receive("REQ LOGOUT bee", "10.0.0.2");
    EXPECT_EQ(w.messenger.SelectedRow(), 1);
    EXPECT_EQ(w.messenger.StatusPanel(1), "cat");
}

TEST(SelectionTest, FirstPresenceUpdateChoosesTheTitleRowOrAnUnnamedPeer) {
    World w;
    // -1 means no choice yet, before any presence update.
    EXPECT_EQ(w.messenger.SelectedRow(), -1);
    w.Heard("bee", "10.0.0.2");
    // The first update looks for panel 1's text, which starts as the title caption, so row 0
    // matches.
    EXPECT_EQ(w.messenger.SelectedRow(), 0);
    EXPECT_EQ(w.messenger.StatusPanel(1), "별명");
    // From then on a peer that calls itself "별명" is taken for the choice.
    w.Heard("별명", "10.0.0.3");
    // bee is row 1; the peer named like the caption sorts after it, at row 2.
    EXPECT_EQ(w.messenger.SelectedRow(), 2);

    World unnamed;
    unnamed.Heard("bee", "10.0.0.2");
    // Panel 1 already showed the caption after bee's update, so the peer with the empty name does
    // not match and row 0 stays chosen.
    unnamed.Receive("REQ LOGIN ", "10.0.0.9");      // a copy without a nickname
    EXPECT_EQ(unnamed.messenger.SelectedRow(), 0);  // the panel said "별명" by then

    World first;
    // Here the empty name arrives in the very first update while panel 1 is still empty, so that
    // peer's row 1 matches.
    first.Receive("REQ LOGIN ", "10.0.0.9");
    EXPECT_EQ(first.messenger.SelectedRow(), 1);
    EXPECT_EQ(first.messenger.StatusPanel(1), "");
}

TEST(SelectionTest, RenamedPartnerFallsBackToTheTitleRow) {
    World w;
    w.Heard("bee", "10.0.0.2");
    w.Heard("cat", "10.0.0.3");
    w.Click(2);
    // cat's address now reports cow; the lookup for cat finds nothing, so the choice falls back to
    // row 0 and its caption.
    w.Heard("cow", "10.0.0.3");
    EXPECT_EQ(w.messenger.SelectedRow(), 0);
    EXPECT_EQ(w.messenger.StatusPanel(1), "별명");
}

TEST(SelectionTest, CursorMovesDuringALoginDoNotChangeTheChoice) {
    World w;
    w.Heard("bee", "10.0.0.2");
    w.Heard("cat", "10.0.0.3");
    w.Click(2);  // cursor and choice on cat, the last row
    // Counted from here so only the repaints of cat's refresh are compared.
    int repaints = w.host.selectionRepaints;

    // cat's own refresh removes the cursor's row while the table is rebuilt:
    // the grid moves its cursor to bee without telling anyone.
    w.Heard("cat", "10.0.0.3");
    // The grid's silent move leaves the cursor on bee, while the choice, found again by nickname,
    // is cat at row 2.
    EXPECT_EQ(w.messenger.Grid().CursorRow(), 1);
    EXPECT_EQ(w.messenger.SelectedRow(), 2);
    EXPECT_EQ(w.messenger.StatusPanel(1), "cat");
    EXPECT_EQ(w.host.selectionRepaints, repaints + 1);  // only the re-selection
}

}  // namespace
}  // namespace tolvane
