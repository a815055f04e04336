// The peer table model: rows, search, removal, the sort and the grid cursor,
// and its indexes checked against the plain scanning table, alone and under
// the messenger's announcements.

#include "core/peergrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/datagram.h"
#include "core/messenger.h"
#include "core/peerage.h"
#include "core_test_support.h"
#include "fake_messenger_host.h"

namespace tolvane {
namespace {

std::vector<std::string> Column(const PeerGrid& grid, int column) {
    std::vector<std::string> out;
    for (int r = 0; r < grid.RowCount(); ++r) out.push_back(grid.Cell(column, r));
    return out;
}

// Compares only the first letter, ignoring case: plenty of ties, so the sort
// must show whether equal nicknames keep their order.
int FirstLetterCollation(const std::string& a, const std::string& b) {
    int x = a.empty() ? -1 : std::tolower(static_cast<unsigned char>(a[0]));
    int y = b.empty() ? -1 : std::tolower(static_cast<unsigned char>(b[0]));
    return x - y;
}

// The table's sort written the plain way: a bubble sort of rows 1.. that
// walks from the bottom up and swaps a pair when the upper nickname compares
// greater, pass after pass until nothing moves.
void ReferenceSort(std::vector<PeerGrid::Row>& rows) {
    const int count = static_cast<int>(rows.size());
    for (int pass = 0; pass < count - 2; ++pass) {
        bool swapped = false;
        for (int r = count - 1; r >= 2; --r) {
            if (FirstLetterCollation(rows[r - 1][0], rows[r][0]) > 0) {
                std::swap(rows[r - 1], rows[r]);
                swapped = true;
            }
        }
        if (!swapped) break;
    }
}

TEST(PeerGridTest, NewGridHoldsOnlyTheTitleRow) {
    PeerGrid grid;
    ASSERT_EQ(grid.RowCount(), 1);
    EXPECT_EQ(grid.Cell(kNickColumn, 0), "별명");
    EXPECT_EQ(grid.Cell(kAddressColumn, 0), "IP ADDRESS");
    EXPECT_EQ(grid.Cell(kTimeColumn, 0), "");
    EXPECT_EQ(grid.CursorRow(), 0);
}

TEST(PeerGridTest, FindGridRowSearchesDataRowsExactly) {
    PeerGrid grid;
    grid.AppendRow("bee", "10.0.0.1", "");
    grid.AppendRow("Bee", "10.0.0.2", "");
    grid.AppendRow("bee", "10.0.0.3", "");
    struct Case {
        const char* value;
        int column;
        int row;
    };
    const Case cases[] = {
        {"bee", kNickColumn, 1},           {"Bee", kNickColumn, 2},
        {"BEE", kNickColumn, 0},           {"be", kNickColumn, 0},
        {"10.0.0.3", kAddressColumn, 3},   {"10.0.0.30", kAddressColumn, 0},
        {"별명", kNickColumn, 0},  // the title row is not a peer
        {"IP ADDRESS", kAddressColumn, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(grid.FindGridRow(c.value, c.column), c.row);
    }
}

TEST(PeerGridTest, DeleteGridRowMovesTheRowsBelowUp) {
    PeerGrid grid;
    grid.AppendRow("a", "1", "t1");
    grid.AppendRow("b", "2", "t2");
    grid.AppendRow("c", "3", "t3");
    grid.DeleteGridRow(2);
    EXPECT_EQ(Column(grid, kNickColumn), (std::vector<std::string>{"별명", "a", "c"}));
    EXPECT_EQ(Column(grid, kAddressColumn), (std::vector<std::string>{"IP ADDRESS", "1", "3"}));
    EXPECT_EQ(Column(grid, kTimeColumn), (std::vector<std::string>{"", "t1", "t3"}));
    grid.DeleteGridRow(7);  // no such row
    EXPECT_EQ(grid.RowCount(), 3);
}

TEST(PeerGridTest, SortKeepsTitleRowAndOrderOfEqualNicknames) {
    PeerGrid grid;
    grid.SetCollation(FirstLetterCollation);
    for (const char* nick : {"cat", "Bee", "ant", "bee", "BEE", "Ant"})
        grid.AppendRow(nick, nick, "");
    grid.SortGridByNick();
    EXPECT_EQ(Column(grid, kNickColumn),
              (std::vector<std::string>{"별명", "ant", "Ant", "Bee", "bee", "BEE", "cat"}));
    EXPECT_EQ(Column(grid, kAddressColumn)[0], "IP ADDRESS");
}

TEST(PeerGridTest, DefaultSortPutsEmptyNicknameFirstBelowTheTitle) {
    PeerGrid grid;
    for (const char* nick : {"zed", "", "홍길동", "Ann"}) grid.AppendRow(nick, "x", "");
    grid.SortGridByNick();
    std::vector<std::string> nicks = Column(grid, kNickColumn);
    EXPECT_EQ(nicks[0], "별명");
    EXPECT_EQ(nicks[1], "");
    for (int r = 2; r < grid.RowCount() - 1; ++r)
        EXPECT_LE(LocaleCompare(nicks[r], nicks[r + 1]), 0) << "rows " << r << " and " << r + 1;
}

// Additions, removals and re-sorts in random order must leave exactly the
// rows that the plain bubble sort leaves.
TEST(PeerGridTest, SortMatchesPlainBubbleSortUnderRandomUpdates) {
    std::mt19937 random(8123);
    const std::vector<std::string> nicks = {"ant", "Ant", "bee", "BEE", "cat", "", "dog", "Dog"};
    for (int run = 0; run < 50; ++run) {
        PeerGrid grid;
        grid.SetCollation(FirstLetterCollation);
        std::vector<PeerGrid::Row> model = {PeerGrid::Row{"별명", "IP ADDRESS", ""}};
        int serial = 0;
        for (int step = 0; step < 60; ++step) {
            int action = static_cast<int>(random() % 4);
            if (action <= 1 || model.size() < 2) {
                // A peer announces: one row appended, then the sort.
                std::string nick = nicks[random() % nicks.size()];
                std::string address = std::to_string(++serial);
                grid.AppendRow(nick, address, "");
                model.push_back(PeerGrid::Row{nick, address, ""});
                if (action == 1 && step % 5 == 0) {
                    // Two rows appended before one sort.
                    grid.AppendRow("cow", "x" + address, "");
                    model.push_back(PeerGrid::Row{"cow", "x" + address, ""});
                }
            } else {
                // A peer leaves or expires: one row removed, then the sort.
                int row = 1 + static_cast<int>(random() % (model.size() - 1));
                grid.DeleteGridRow(row);
                model.erase(model.begin() + row);
            }
            grid.SortGridByNick();
            ReferenceSort(model);
            ASSERT_EQ(grid.RowCount(), static_cast<int>(model.size()));
            for (int r = 0; r < grid.RowCount(); ++r)
                ASSERT_EQ(grid.RowAt(r), model[r])
                    << "run " << run << " step " << step << " row " << r;
        }
    }
}

class PeerGridCursorTest : public ::testing::Test {
protected:
    PeerGridCursorTest() {
        for (const char* nick : {"bee", "cat", "dog"}) grid_.AppendRow(nick, nick, "");
        grid_.onSelectCell = [this](int row) { events_.push_back(row); };
    }
    PeerGrid grid_;
    std::vector<int> events_;
};

TEST_F(PeerGridCursorTest, MovingTheCursorRaisesTheSelectionEventOnlyWhenAttached) {
    grid_.MoveCursor(2);
    EXPECT_EQ(grid_.CursorRow(), 2);
    EXPECT_EQ(events_, std::vector<int>{2});

    grid_.selectEventAttached = false;
    grid_.MoveCursor(3);
    EXPECT_EQ(grid_.CursorRow(), 3);
    EXPECT_EQ(events_, std::vector<int>{2});

    grid_.selectEventAttached = true;
    grid_.MoveCursor(4);  // no such row: ignored
    EXPECT_EQ(grid_.CursorRow(), 3);
    EXPECT_EQ(events_, std::vector<int>{2});
}

TEST_F(PeerGridCursorTest, RemovingTheCursorRowMovesCursorToTheNewLastRow) {
    grid_.MoveCursor(3);
    events_.clear();
    grid_.DeleteGridRow(1);  // the cursor's row 3 is gone
    EXPECT_EQ(grid_.CursorRow(), 2);
    EXPECT_EQ(events_, std::vector<int>{2});
}

TEST_F(PeerGridCursorTest, RemovingARowAboveKeepsTheCursorNumber) {
    grid_.MoveCursor(2);
    events_.clear();
    grid_.DeleteGridRow(1);
    EXPECT_EQ(grid_.CursorRow(), 2);  // now on dog
    EXPECT_TRUE(events_.empty());
}

TEST_F(PeerGridCursorTest, EveryChangeAsksForARepaint) {
    int changes = 0;
    grid_.onChanged = [&] { ++changes; };
    grid_.AppendRow("ant", "ant", "");
    grid_.SortGridByNick();
    grid_.DeleteGridRow(1);
    EXPECT_EQ(changes, 3);
}

// --- the indexes against the scanning table ----------------------------------

// The table written the plain way: every search walks the rows, the sort is a
// stable sort of rows 1.., and the numbering tries N, N(2), N(3), ... in turn.
// The grid's indexes must give exactly what it gives, step by step.
class ScanningGrid {
public:
    std::vector<PeerGrid::Row> rows = {PeerGrid::Row{"별명", "IP ADDRESS", ""}};
    int cursor = 0;
    bool attached = true;
    NickCollation collation = LocaleCompare;
    std::function<void(int)> onSelect;
    int changes = 0;

    int Count() const { return static_cast<int>(rows.size()); }
    int Find(std::string_view value, int column) const {
        for (int r = 1; r < Count(); ++r)
            if (rows[r][column] == value) return r;
        return 0;
    }
    std::string FreeNickname(const std::string& nick) const {
        std::string shown = nick;
        for (int k = 2; Find(shown, kNickColumn) != 0; ++k)
            shown = nick + "(" + std::to_string(k) + ")";
        return shown;
    }
    void Append(const std::string& nick, const std::string& address, const std::string& time) {
        rows.push_back(PeerGrid::Row{nick, address, time});
        ++changes;
    }
    void Delete(int row) {
        if (row < 0 || row >= Count()) return;
        rows.erase(rows.begin() + row);
        if (rows.empty()) rows.push_back(PeerGrid::Row{});
        ++changes;
        if (cursor >= Count()) Move(Count() - 1);
    }
    void Move(int row) {
        if (row < 0 || row >= Count()) return;
        cursor = row;
        if (attached && onSelect) onSelect(row);
    }
    void Sort() {
        if (Count() < 3) return;
        std::stable_sort(rows.begin() + 1, rows.end(), [this](const auto& a, const auto& b) {
            return collation(a[kNickColumn], b[kNickColumn]) < 0;
        });
        ++changes;
    }
};

// Ties between different nicknames ("N" and "n"), so that rows are also
// looked up among equals.
int CaseBlindCollation(const std::string& a, const std::string& b) {
    std::string x = a, y = b;
    for (auto& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : y) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return x.compare(y);
}

// Nicknames that collide: the same one many times, literal ones that look
// numbered ("N(2)", "N(02)"), one that looks like the title, the empty
// one.
const std::vector<std::string> kCollidingNicks = {"N",       "N", "N",     "N",   "N(2)", "N(3)",
                                                  "N(2)(2)", "n", "",      "(2)", "별명", "N(02)",
                                                  "N(1)",    "M", "N(10)", "2)",  "2)",   "2)(2)"};

// Every name the searches are asked about: the pool and the numbered names
// the grid hands out for it.
std::vector<std::string> ProbeNames() {
    std::vector<std::string> names = kCollidingNicks;
    for (const std::string& base : {std::string("N"), std::string("n"), std::string(""),
                                    std::string("N(2)"), std::string("별명")})
        for (int k = 2; k <= 40; ++k) names.push_back(base + "(" + std::to_string(k) + ")");
    return names;
}

struct SelectionSeen {
    int row;
    std::string nick;  // what the handler read at that moment
    bool operator==(const SelectionSeen&) const = default;
};

// Appends (also of duplicate addresses and nicknames), removals anywhere
// including the title row, sorts, collation changes and cursor moves, in
// random order: rows, searches, free names, cursor and selection events must
// be those of the scanning table after every step.
TEST(PeerGridIndexTest, MatchesTheScanningTableUnderRandomEdits) {
    const std::vector<std::string> names = ProbeNames();
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 random(seed);
        PeerGrid grid;
        ScanningGrid model;
        std::vector<SelectionSeen> events, modelEvents;
        grid.onSelectCell = [&](int row) { events.push_back({row, grid.Cell(kNickColumn, row)}); };
        model.onSelect = [&](int row) {
            modelEvents.push_back({row, model.rows[row][kNickColumn]});
        };
        int changes = 0;
        grid.onChanged = [&] { ++changes; };
        auto pick = [&](const std::vector<std::string>& pool) {
            return pool[random() % pool.size()];
        };
        auto address = [&] { return "10.0.0." + std::to_string(random() % 30); };

        for (int step = 0; step < 2000; ++step) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
            const int op = static_cast<int>(random() % 100);
            const int row = static_cast<int>(random() % (model.rows.size() + 2)) - 1;
            if (op < 25) {
                // Appended outside the numbering: duplicates are possible.
                std::string nick = pick(kCollidingNicks), where = address();
                std::string time = "t" + std::to_string(step);
                grid.AppendRow(nick, where, time);
                model.Append(nick, where, time);
            } else if (op < 55) {
                // What an announcement does to the table.
                std::string nick = pick(kCollidingNicks), where = address();
                if (int old = grid.FindGridRow(where, kAddressColumn); old > 0)
                    grid.DeleteGridRow(old);
                if (int old = model.Find(where, kAddressColumn); old > 0) model.Delete(old);
                grid.AppendRow(grid.FreeNickname(nick), where, "");
                model.Append(model.FreeNickname(nick), where, "");
                grid.SortGridByNick();
                model.Sort();
            } else if (op < 75) {
                int target = op < 57 ? 0 : row;  // now and then the title row
                grid.DeleteGridRow(target);
                model.Delete(target);
            } else if (op < 85) {
                grid.SortGridByNick();
                model.Sort();
            } else if (op < 93) {
                grid.MoveCursor(row);
                model.Move(row);
            } else if (op < 97) {
                grid.selectEventAttached = model.attached = !model.attached;
            } else {
                NickCollation next =
                    random() % 2 ? NickCollation(CaseBlindCollation) : NickCollation(LocaleCompare);
                grid.SetCollation(next);
                model.collation = next;
            }

            ASSERT_EQ(grid.RowCount(), model.Count());
            for (int r = 0; r < model.Count(); ++r) ASSERT_EQ(grid.RowAt(r), model.rows[r]) << r;
            ASSERT_EQ(grid.CursorRow(), model.cursor);
            ASSERT_EQ(events, modelEvents);
            ASSERT_EQ(changes, model.changes);
            for (const std::string& name : names) {
                ASSERT_EQ(grid.FindGridRow(name, kNickColumn), model.Find(name, kNickColumn))
                    << name;
                ASSERT_EQ(grid.FreeNickname(name), model.FreeNickname(name)) << name;
            }
            for (int a = 0; a < 30; ++a) {
                std::string where = "10.0.0." + std::to_string(a);
                ASSERT_EQ(grid.FindGridRow(where, kAddressColumn),
                          model.Find(where, kAddressColumn))
                    << where;
            }
            ASSERT_EQ(grid.FindGridRow("t" + std::to_string(step), kTimeColumn),
                      model.Find("t" + std::to_string(step), kTimeColumn));
        }
    }
}

// The messenger's presence logic written the plain way on the scanning
// table: the login, the logout, the hourly expiry and the partner choice.
class ScanningPresence {
public:
    ScanningGrid grid;
    int selectedRow = -1;
    std::string partnerPanel;
    int partnerChanges = 0;

    ScanningPresence() {
        grid.onSelect = [this](int row) { ChoosePartner(row); };
    }
    void ChoosePartner(int row) {
        selectedRow = row;
        partnerPanel = row >= 0 && row < grid.Count() ? grid.rows[row][kNickColumn] : "";
        ++partnerChanges;
    }
    // `replyFails`: the acknowledgement of a request cannot be sent, which
    // ends the datagram before the partner is found again.
    void Login(const std::string& address, const std::string& nick, bool replyFails,
               LocalMillis now) {
        grid.attached = false;
        if (int old = grid.Find(address, kAddressColumn); old > 0) grid.Delete(old);
        grid.Append(grid.FreeNickname(nick), address, DayNumberText(now));
        grid.Sort();
        grid.attached = true;
        if (replyFails) return;
        ChoosePartner(grid.Find(partnerPanel, kNickColumn));
    }
    void Logout(const std::string& address) {
        if (int row = grid.Find(address, kAddressColumn); row > 0) grid.Delete(row);
    }
    void Tick(LocalMillis now) {
        for (int r = 1; r < grid.Count(); ++r) {
            if (PeerExpired(grid.rows[r][kTimeColumn], now)) {
                grid.Delete(r);
                grid.Sort();
            }
        }
    }
    std::string SenderName(const std::string& address) const {
        int row = grid.Find(address, kAddressColumn);
        return row > 0 ? grid.rows[row][kNickColumn] : std::string(kAnonymous);
    }
};

// Logins, re-announcements, logouts, failed acknowledgements, clicks and
// hourly expiry through the receiver, in random order and under both
// collations: the messenger's table, grid cursor, chosen partner and
// selection events must be those of the scanning presence after every step.
TEST(PeerGridIndexTest, MessengerMatchesTheScanningPresenceUnderRandomTraffic) {
    const std::vector<std::string> names = ProbeNames();
    constexpr int kAddresses = 40;
    constexpr LocalMillis kMinute = 60'000;
    for (bool caseBlind : {false, true}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            std::mt19937 random(seed);
            testing::TempFolder folder;
            testing::FakeClock clock;
            EventLog log{clock, folder.File("LOG.TXT")};
            testing::FakeMessengerHost host;
            Messenger messenger{host, host, host, log, clock};
            ScanningPresence model;
            if (caseBlind) {
                messenger.Grid().SetCollation(CaseBlindCollation);
                model.grid.collation = CaseBlindCollation;
            }
            auto address = [](int i) { return "10.0.1." + std::to_string(i); };

            for (int step = 0; step < 3000; ++step) {
                SCOPED_TRACE("case-blind " + std::to_string(caseBlind) + " seed " +
                             std::to_string(seed) + " step " + std::to_string(step));
                const int op = static_cast<int>(random() % 100);
                const std::string from = address(static_cast<int>(random() % kAddresses));
                if (op < 60) {
                    const std::string nick = kCollidingNicks[random() % kCollidingNicks.size()];
                    const bool request = random() % 2;
                    host.failSends = request && random() % 10 == 0;
                    messenger.DatagramArrived(request ? MakeLoginRequest(nick) : MakeLoginAck(nick),
                                              from);
                    model.Login(from, nick, host.failSends, clock.Now());
                    host.failSends = false;
                } else if (op < 72) {
                    messenger.DatagramArrived(MakeLogout("x"), from);
                    model.Logout(from);
                } else if (op < 82) {
                    int row = static_cast<int>(random() % (model.grid.rows.size() + 1));
                    messenger.Grid().MoveCursor(row);
                    model.grid.Move(row);
                } else if (op < 88) {
                    messenger.AnnounceTick();
                    model.Tick(clock.Now());
                } else {
                    clock.Advance(static_cast<LocalMillis>(random() % 20) * kMinute);
                }

                const PeerGrid& grid = messenger.Grid();
                ASSERT_EQ(grid.RowCount(), model.grid.Count());
                for (int r = 0; r < model.grid.Count(); ++r)
                    ASSERT_EQ(grid.RowAt(r), model.grid.rows[r]) << r;
                ASSERT_EQ(grid.CursorRow(), model.grid.cursor);
                ASSERT_EQ(messenger.SelectedRow(), model.selectedRow);
                ASSERT_EQ(messenger.StatusPanel(1), model.partnerPanel);
                ASSERT_EQ(host.selectionRepaints, model.partnerChanges);
                for (int i = 0; i < kAddresses; ++i)
                    ASSERT_EQ(messenger.SenderName(address(i)), model.SenderName(address(i)));
                for (const std::string& name : names)
                    ASSERT_EQ(grid.FindGridRow(name, kNickColumn),
                              model.grid.Find(name, kNickColumn))
                        << name;
            }
        }
    }
}

// Numbers freed anywhere in a long run of one nickname are handed out again
// lowest first, and a peer whose own nickname looks numbered takes its
// number out of the run.
TEST(PeerGridIndexTest, FreedNumbersAreReusedLowestFirst) {
    PeerGrid grid;
    grid.AppendRow("N", "a0", "");
    for (int k = 2; k <= 50; ++k) {
        ASSERT_EQ(grid.FreeNickname("N"), "N(" + std::to_string(k) + ")");
        grid.AppendRow(grid.FreeNickname("N"), "a" + std::to_string(k), "");
    }
    grid.SortGridByNick();
    grid.DeleteGridRow(grid.FindGridRow("N(40)", kNickColumn));
    grid.DeleteGridRow(grid.FindGridRow("N(7)", kNickColumn));
    EXPECT_EQ(grid.FreeNickname("N"), "N(7)");
    grid.AppendRow("N(7)", "literal", "");  // a peer really called "N(7)"
    EXPECT_EQ(grid.FreeNickname("N"), "N(40)");
    grid.AppendRow("N(51)", "literal2", "");
    grid.AppendRow("N(40)", "a40", "");
    EXPECT_EQ(grid.FreeNickname("N"), "N(52)");
    grid.DeleteGridRow(grid.FindGridRow("N", kNickColumn));
    EXPECT_EQ(grid.FreeNickname("N"), "N");
    EXPECT_EQ(grid.FreeNickname("N(7)"), "N(7)(2)");
}

}  // namespace
}  // namespace tolvane
