#pragma once
// The peer table: a grid of three text columns whose row 0 holds the titles
// and each later row one peer: the nickname as shown, the dotted IPv4 address
// (the key) and the time last heard (a day number as text). The main window's
// grid widget only draws this model.
//
// The model also keeps the grid's own cursor row, because the cursor matters
// to the chat partner: when rows are removed from under the cursor, the grid
// moves it to the new last row and raises its selection event.

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

enum PeerColumn { kNickColumn = 0, kAddressColumn = 1, kTimeColumn = 2 };

extern const char* const kNickTitle;     // "별명"
extern const char* const kAddressTitle;  // "IP ADDRESS"

// Locale-aware comparison of two nicknames: <0, 0, >0. The default compares
// in the user's collation locale (strcoll), case-sensitively.
using NickCollation = std::function<int(const std::string&, const std::string&)>;
int LocaleCompare(const std::string& a, const std::string& b);

class PeerGrid {
public:
    using Row = std::array<std::string, 3>;

    PeerGrid();

    int RowCount() const { return static_cast<int>(rows_.size()); }
    const std::string& Cell(int column, int row) const { return rows_.at(row).at(column); }
    const Row& RowAt(int row) const { return rows_.at(row); }

    // Appends a row at the end and returns its number.
    int AppendRow(std::string nick, std::string address, std::string time);
    // First row from 1 whose cell in `column` equals `value` exactly; 0 if none.
    int FindGridRow(std::string_view value, int column) const;
    // Moves every row below `row` up by one and drops the last row.
    void DeleteGridRow(int row);
    // Stable sort of rows 1.. by nickname; row 0 never moves.
    void SortGridByNick();

    void SetCollation(NickCollation collation) { collation_ = std::move(collation); }

    // The grid's own cursor: the row the user last clicked or reached with
    // the arrow keys. Moving it raises the selection event when attached.
    int CursorRow() const { return cursorRow_; }
    void MoveCursor(int row);

    // The selection event and whether it is attached (the receiver detaches
    // it while a login updates the table).
    std::function<void(int row)> onSelectCell;
    bool selectEventAttached = true;
    // Any change of cells or rows, for the view to repaint.
    std::function<void()> onChanged;

private:
    void Changed() {
        if (onChanged) onChanged();
    }

    std::vector<Row> rows_;
    int cursorRow_ = 0;
    NickCollation collation_ = LocaleCompare;
};

}  // namespace tolvane
