#include "core/peergrid.h"

#include <algorithm>
#include <cstring>

namespace tolvane {

const char* const kNickTitle = "별명";
const char* const kAddressTitle = "IP ADDRESS";

int LocaleCompare(const std::string& a, const std::string& b) {
    return std::strcoll(a.c_str(), b.c_str());
}

PeerGrid::PeerGrid() { rows_.push_back(Row{kNickTitle, kAddressTitle, ""}); }

int PeerGrid::AppendRow(std::string nick, std::string address, std::string time) {
    rows_.push_back(Row{std::move(nick), std::move(address), std::move(time)});
    Changed();
    return RowCount() - 1;
}

int PeerGrid::FindGridRow(std::string_view value, int column) const {
    for (int r = 1; r < RowCount(); ++r)
        if (rows_[r][column] == value) return r;
    return 0;
}

void PeerGrid::DeleteGridRow(int row) {
    if (row < 0 || row >= RowCount()) return;
    rows_.erase(rows_.begin() + row);
    if (rows_.empty()) rows_.push_back(Row{});  // a grid always keeps one row
    Changed();
    // The cursor's row is gone: the grid puts its cursor on the new last row
    // and tells the selection handler.
    if (cursorRow_ >= RowCount()) MoveCursor(RowCount() - 1);
}

void PeerGrid::MoveCursor(int row) {
    if (row < 0 || row >= RowCount()) return;
    cursorRow_ = row;
    if (selectEventAttached && onSelectCell) onSelectCell(row);
}

void PeerGrid::SortGridByNick() {
    if (RowCount() < 3) return;
    auto less = [this](const Row& a, const Row& b) { return collation_(a[0], b[0]) < 0; };
    auto first = rows_.begin() + 1;
    auto last = rows_.end();
    // The rows stay sorted between additions, which append one row at the
    // end: placing that row after its equals gives exactly the order of a
    // stable sort at a fraction of the cost. Anything else gets the full sort.
    if (std::is_sorted(first, last - 1, less)) {
        auto place = std::upper_bound(first, last - 1, *(last - 1), less);
        std::rotate(place, last - 1, last);
    } else {
        std::stable_sort(first, last, less);
    }
    Changed();
}

}  // namespace tolvane
