#pragma once
// The peer table: a grid of three text columns whose row 0 holds the titles
// and each later row one peer: the nickname as shown, the dotted IPv4 address
// (the key) and the time last heard (a day number as text). The main window's
// grid widget only draws this model.
//
// The model also keeps the grid's own cursor row, because the cursor matters
// to the chat partner: when rows are removed from under the cursor, the grid
// moves it to the new last row and raises its selection event.
//
// Every login announcement looks rows up by address and by nickname and
// picks a free "N(k)"; with thousands of peers, many under one nickname,
// those lookups go through indexes instead of walking the table, and the
// table remembers how much of it is known sorted.

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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
    ~PeerGrid();
    // The indexes point at the rows' own storage: a copy would share nothing
    // it could keep consistent.
    PeerGrid(const PeerGrid&) = delete;
    PeerGrid& operator=(const PeerGrid&) = delete;

    int RowCount() const { return static_cast<int>(slots_.size() - gapLength_); }
    const std::string& Cell(int column, int row) const { return RowAt(row).at(column); }
    const Row& RowAt(int row) const { return NodeAt(row).cells; }

    // Appends a row at the end and returns its number.
    int AppendRow(std::string nick, std::string address, std::string time);
    // First row from 1 whose cell in `column` equals `value` exactly; 0 if none.
    // Nickname and address are looked up in an index; the time column is
    // searched row by row.
    int FindGridRow(std::string_view value, int column) const;
    // The first of `nick`, "nick(2)", "nick(3)", ... that no row from 1 shows.
    std::string FreeNickname(const std::string& nick) const;
    // Moves every row below `row` up by one and drops the last row.
    void DeleteGridRow(int row);
    // Stable sort of rows 1.. by nickname; row 0 never moves.
    void SortGridByNick();

    void SetCollation(NickCollation collation);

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
    // A row in storage of its own, so that the indexes can point at it
    // while rows move. `rowHint` is where it was last seen; rows above it
    // come and go without updating it, and a lookup checks it before use.
    struct Node {
        Row cells;
        mutable int rowHint = 0;
    };
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    template <typename Value>
    using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
    using TextIndex = std::unordered_multimap<std::string, const Node*, TextHash, std::equal_to<>>;

    // Which numbers "base(k)" are free below `next`, for one base nickname
    // once "base(2)" has been shown. Invariant: "base(next)" is not shown;
    // every k from 2 below `next` is either shown or in `holes`, and every
    // number in `holes` is free.
    struct Numbering {
        int next = 2;
        std::set<int> holes;
    };

    void Changed() {
        if (onChanged) onChanged();
    }

    const Node& NodeAt(int row) const;
    const Node* NodePtrAt(int row) const { return slots_[PhysicalIndex(row)].get(); }
    size_t PhysicalIndex(int row) const {
        size_t r = static_cast<size_t>(row);
        return r < gapAt_ ? r : r + gapLength_;
    }
    void MoveGapTo(size_t row);
    int LocateRow(const Node* node) const;
    int SearchSortedRows(const Node* node) const;
    bool NickShown(std::string_view nick) const { return byNick_.find(nick) != byNick_.end(); }

    void Index(const Node* node);
    void Unindex(const Node* node);
    void NicknameShown(const std::string& nick);
    void NicknameFreed(const std::string& nick);

    // Rows in display order, stored with one gap (empty slots) that can sit
    // anywhere: a removal widens the gap at the removed row, so removals
    // down the table (the hourly expiry) move each row at most once. Rows
    // above the gap sit at their own number, rows below it `gapLength_`
    // slots further on.
    std::vector<std::unique_ptr<Node>> slots_;
    size_t gapAt_ = 0;
    size_t gapLength_ = 0;
    // Rows 1 to sortedEnd_ - 1 are known to be in nickname order; rows after
    // them were appended since the last sort.
    int sortedEnd_ = 1;

    TextIndex byNick_;     // nickname cell of rows 1.. -> its row
    TextIndex byAddress_;  // address cell of rows 1.. -> its row
    TextMap<Numbering> numbering_;

    int cursorRow_ = 0;
    NickCollation collation_ = LocaleCompare;
};

}  // namespace tolvane
