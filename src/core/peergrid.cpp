#include "core/peergrid.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace tolvane {

const char* const kNickTitle = "별명";
const char* const kAddressTitle = "IP ADDRESS";

int LocaleCompare(const std::string& a, const std::string& b) {
    return std::strcoll(a.c_str(), b.c_str());
}

namespace {

struct NumberedName {
    std::string_view base;
    int number = 0;
};

// "base(k)" with k >= 2 written the way the numbering writes it (no sign, no
// leading zero); the last "(" starts the number, so "N(2)(3)" is base
// "N(2)", number 3.
std::optional<NumberedName> ParseNumberedName(std::string_view name) {
    if (name.size() < 3 || name.back() != ')') return std::nullopt;
    size_t open = name.rfind('(');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view digits = name.substr(open + 1, name.size() - open - 2);
    if (digits.empty() || digits.size() > 9 || digits[0] == '0') return std::nullopt;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < 2) return std::nullopt;
    return NumberedName{name.substr(0, open), number};
}

std::string NumberedNick(std::string_view base, int number) {
    std::string name(base);
    name += '(';
    name += std::to_string(number);
    name += ')';
    return name;
}

}  // namespace

PeerGrid::PeerGrid() {
    slots_.push_back(std::make_unique<Node>(Node{Row{kNickTitle, kAddressTitle, ""}}));
    gapAt_ = 1;
}

PeerGrid::~PeerGrid() = default;

const PeerGrid::Node& PeerGrid::NodeAt(int row) const {
    if (row < 0 || row >= RowCount()) throw std::out_of_range("PeerGrid: no such row");
    return *NodePtrAt(row);
}

void PeerGrid::MoveGapTo(size_t row) {
    if (gapLength_ > 0) {
        auto slot = [this](size_t i) { return slots_.begin() + static_cast<std::ptrdiff_t>(i); };
        if (row < gapAt_)
            std::move_backward(slot(row), slot(gapAt_), slot(gapAt_ + gapLength_));
        else if (row > gapAt_)
            std::move(slot(gapAt_ + gapLength_), slot(row + gapLength_), slot(gapAt_));
    }
    gapAt_ = row;
}

int PeerGrid::AppendRow(std::string nick, std::string address, std::string time) {
    auto node =
        std::make_unique<Node>(Node{Row{std::move(nick), std::move(address), std::move(time)}});
    const int row = RowCount();
    node->rowHint = row;
    Index(node.get());
    MoveGapTo(static_cast<size_t>(row));
    if (gapLength_ > 0) {
        slots_[gapAt_] = std::move(node);
        --gapLength_;
    } else {
        slots_.push_back(std::move(node));
    }
    gapAt_ = static_cast<size_t>(RowCount());
    Changed();
    return row;
}

int PeerGrid::FindGridRow(std::string_view value, int column) const {
    const TextIndex* index = column == kNickColumn      ? &byNick_
                             : column == kAddressColumn ? &byAddress_
                                                        : nullptr;
    if (!index) {
        for (int r = 1; r < RowCount(); ++r)
            if (NodePtrAt(r)->cells.at(column) == value) return r;
        return 0;
    }
    // Only a row added outside the messenger shares its nickname or address
    // with another; then the first of them counts.
    int first = 0;
    auto [begin, end] = index->equal_range(value);
    for (auto it = begin; it != end; ++it) {
        int row = LocateRow(it->second);
        if (row > 0 && (first == 0 || row < first)) first = row;
    }
    return first;
}

std::string PeerGrid::FreeNickname(const std::string& nick) const {
    if (!NickShown(nick)) return nick;
    auto it = numbering_.find(nick);
    if (it == numbering_.end()) return NumberedNick(nick, 2);
    const Numbering& numbering = it->second;
    return NumberedNick(nick, numbering.holes.empty() ? numbering.next : *numbering.holes.begin());
}

void PeerGrid::DeleteGridRow(int row) {
    if (row < 0 || row >= RowCount()) return;
    MoveGapTo(static_cast<size_t>(row));
    std::unique_ptr<Node> gone = std::move(slots_[gapAt_ + gapLength_]);
    ++gapLength_;
    if (row == 0) {
        // The title row is gone and the first peer takes its place, where
        // no search looks.
        if (RowCount() > 0) Unindex(NodePtrAt(0));
        sortedEnd_ = std::max(1, sortedEnd_ - 1);
    } else {
        Unindex(gone.get());
        if (row < sortedEnd_) --sortedEnd_;
    }
    if (RowCount() == 0) {  // a grid always keeps one row
        slots_.clear();
        gapAt_ = gapLength_ = 0;
        slots_.push_back(std::make_unique<Node>());
        gapAt_ = 1;
        sortedEnd_ = 1;
    }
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

void PeerGrid::SetCollation(NickCollation collation) {
    collation_ = std::move(collation);
    sortedEnd_ = std::min(RowCount(), 2);
}

void PeerGrid::SortGridByNick() {
    const int count = RowCount();
    if (count < 3) {
        sortedEnd_ = count;
        return;
    }
    if (sortedEnd_ < count) {
        MoveGapTo(static_cast<size_t>(count));
        auto less = [this](const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) {
            return collation_(a->cells[kNickColumn], b->cells[kNickColumn]) < 0;
        };
        auto first = slots_.begin() + 1;
        auto last = slots_.begin() + count;
        if (sortedEnd_ == count - 1) {
            // Only the row appended last is out of place: placing it after
            // its equals gives exactly the order of a stable sort. The rows
            // it passes keep their hints, one off, which a lookup allows.
            auto place = std::upper_bound(first, last - 1, *(last - 1), less);
            (*(last - 1))->rowHint = static_cast<int>(place - slots_.begin());
            std::rotate(place, last - 1, last);
        } else {
            std::stable_sort(first, last, less);
            for (int r = 1; r < count; ++r) slots_[static_cast<size_t>(r)]->rowHint = r;
        }
        sortedEnd_ = count;
    }
    Changed();
}

int PeerGrid::LocateRow(const Node* node) const {
    const int count = RowCount();
    const int hint = node->rowHint;
    // A row usually sits where it was last seen, or one off when a single
    // row came or went above it.
    for (int row : {hint, hint - 1, hint + 1}) {
        if (row >= 1 && row < count && NodePtrAt(row) == node) {
            node->rowHint = row;
            return row;
        }
    }
    int row = SearchSortedRows(node);
    // Not among the sorted rows: appended since the last sort.
    for (int r = 1; row == 0 && r < count; ++r)
        if (NodePtrAt(r) == node) row = r;
    if (row > 0) node->rowHint = row;
    return row;
}

int PeerGrid::SearchSortedRows(const Node* node) const {
    const std::string& nick = node->cells[kNickColumn];
    // The first sorted row that does not collate before `nick`, then along
    // its equals.
    int low = 1;
    int high = std::min(sortedEnd_, RowCount());
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (collation_(NodePtrAt(middle)->cells[kNickColumn], nick) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    const int end = std::min(sortedEnd_, RowCount());
    for (int r = low; r < end; ++r) {
        const Node* candidate = NodePtrAt(r);
        if (candidate == node) return r;
        if (collation_(nick, candidate->cells[kNickColumn]) < 0) break;
    }
    return 0;
}

void PeerGrid::Index(const Node* node) {
    byNick_.emplace(node->cells[kNickColumn], node);
    byAddress_.emplace(node->cells[kAddressColumn], node);
    NicknameShown(node->cells[kNickColumn]);
}

void PeerGrid::Unindex(const Node* node) {
    auto erase = [node](TextIndex& index, const std::string& key) {
        auto [begin, end] = index.equal_range(key);
        for (auto it = begin; it != end; ++it) {
            if (it->second == node) {
                index.erase(it);
                return;
            }
        }
    };
    erase(byNick_, node->cells[kNickColumn]);
    erase(byAddress_, node->cells[kAddressColumn]);
    NicknameFreed(node->cells[kNickColumn]);
}

// Called after `nick` went into the index.
void PeerGrid::NicknameShown(const std::string& nick) {
    std::optional<NumberedName> name = ParseNumberedName(nick);
    if (!name) return;
    auto it = numbering_.find(name->base);
    if (it == numbering_.end()) {
        // Without a record every number from 2 is free; "base(2)" now is not.
        if (name->number != 2) return;
        it = numbering_.emplace(std::string(name->base), Numbering{}).first;
    }
    Numbering& numbering = it->second;
    numbering.holes.erase(name->number);
    while (NickShown(NumberedNick(name->base, numbering.next))) ++numbering.next;
}

// Called after `nick` left the index.
void PeerGrid::NicknameFreed(const std::string& nick) {
    if (NickShown(nick)) return;  // another row still shows it
    std::optional<NumberedName> name = ParseNumberedName(nick);
    if (!name) return;
    auto it = numbering_.find(name->base);
    if (it == numbering_.end()) return;
    Numbering& numbering = it->second;
    if (name->number >= numbering.next) return;
    numbering.holes.insert(name->number);
    // All numbers free again: the record says nothing that its absence
    // does not.
    if (numbering.holes.size() == static_cast<size_t>(numbering.next - 2)) numbering_.erase(it);
}

}  // namespace tolvane
