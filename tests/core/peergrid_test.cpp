// The peer table model: rows, search, removal, the sort and the grid cursor.

#include "core/peergrid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tolvane
