/*
 * Parses log records into a deque that is capped at the capacity and numbered by sequence numbers
 * that keep rising, and keeps a second ascending deque, shown_, of the sequence numbers that pass
 * the peer and search filters. A row is a position in shown_, and At maps it back to a record.
 * SetRecords, SetSearchText and SetPeer rebuild shown_ in full inside a model reset. AppendRecords
 * instead trims the oldest records through DropOldest and inserts only the new passing sequence
 * numbers as rows at the end. Nicknames get ids in order of first appearance and are announced
 * through nicknamesAdded once the model change is finished.
 */
#include "history/historymodel.h"

#include <algorithm>

#include "core/historyrecord.h"

namespace tolvane {

HistoryModel::HistoryModel(int capacity, QObject* parent)
    : QAbstractListModel(parent), capacity_(capacity > 0 ? capacity : 1) {
    // Case-sensitive matching is right here because both needle_ and each record's folded text are
    // already case-folded, so Passes needs no per-call folding.
    matcher_.setCaseSensitivity(Qt::CaseSensitive);  // both sides are folded
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    // An index outside shown_ answers an empty QVariant, as does every role other than display and
    // tooltip.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    // The tooltip carries the whole line for those wider than the view.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return LineAt(index.row());
    return {};
}

QString HistoryModel::LineAt(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    // Two steps: the row gives a sequence number, and At subtracts firstSequence_ from it to find
    // the record in records_.
    return At(shown_[static_cast<size_t>(row)]).line;
}

qint64 HistoryModel::SequenceAt(int row) const {
    // -1 means "no such row"; Refresh in the window checks for it before restoring its scroll
    // position.
    if (row < 0 || row >= rowCount()) return -1;
    return shown_[static_cast<size_t>(row)];
}

int HistoryModel::RowAtOrAfter(qint64 sequence) const {
    // Because shown_ is ascending, lower_bound finds the first row whose sequence is at least
    // `sequence`; with shown_ {3, 7, 9}, sequence 5 gives row 1 and sequence 10 gives 3, the row
    // count.
    return static_cast<int>(std::lower_bound(shown_.begin(), shown_.end(), sequence) -
                            shown_.begin());
}

int HistoryModel::NickId(const QString& nick, QStringList& added) {
    auto found = nickIds_.constFind(nick);
    if (found != nickIds_.cend()) return *found;
    // An id is the nickname's position in nicknames_, so ids run 0, 1, 2 in order of first
    // appearance.
    const int id = static_cast<int>(nicknames_.size());
    nicknames_.append(nick);
    nickIds_.insert(nick, id);
    added.append(nick);
    // A peer chosen before its nickname appeared has peerId_ kNoNick; the first record bearing
    // that nickname gives it its id, so this and later records can pass.
    if (!peerNick_.isNull() && nick == peerNick_) peerId_ = id;
    return id;
}

HistoryModel::Record HistoryModel::MakeRecord(const RingLogLine& line, QStringList& added) {
    const HistoryRecord parts = ReadHistoryRecord(line.text);
    Record record;
    record.line = QString::fromStdString(HistoryLineText(parts));
    record.folded = record.line.toCaseFolded();
    // Only records with a traffic mark get a nickname id; the rest keep kNoNick and never pass
    // while a peer is chosen.
    if (parts.mark != TrafficMark::kNone)
        record.nick =
            NickId(QString::fromUtf8(parts.nick.data(), qsizetype(parts.nick.size())), added);
    return record;
}

bool HistoryModel::Passes(const Record& record) const {
    // While the chosen peer's nickname is unseen, peerId_ is kNoNick and nothing passes, including
    // records whose own nick is also kNoNick.
    if (!peerNick_.isNull() && (peerId_ == kNoNick || record.nick != peerId_)) return false;
    return needle_.isEmpty() || matcher_.indexIn(record.folded) >= 0;
}

void HistoryModel::Refilter() {
    // Callers wrap this in beginResetModel/endResetModel; walking records_ in order keeps shown_
    // ascending.
    shown_.clear();
    for (size_t i = 0; i < records_.size(); ++i)
        if (Passes(records_[i])) shown_.push_back(firstSequence_ + qint64(i));
}

void HistoryModel::SetRecords(const std::vector<RingLogLine>& lines) {
    QStringList added;
    beginResetModel();
    // The new records are numbered above every old sequence, so a number taken before the reset
    // never names a new record.
    firstSequence_ += qint64(records_.size());
    records_.clear();
    const size_t skip = lines.size() > size_t(capacity_) ? lines.size() - size_t(capacity_) : 0;
    for (size_t i = skip; i < lines.size(); ++i) records_.push_back(MakeRecord(lines[i], added));
    Refilter();
    endResetModel();
    // Emitted after endResetModel, so receivers see the model already in its new state.
    if (!added.isEmpty()) emit nicknamesAdded(added);
}

void HistoryModel::AppendRecords(const std::vector<RingLogLine>& lines) {
    if (lines.empty()) return;
    QStringList added;
    std::vector<qint64> passing;
    for (const RingLogLine& line : lines) {
        records_.push_back(MakeRecord(line, added));
        const qint64 sequence = firstSequence_ + qint64(records_.size()) - 1;
        if (Passes(records_.back())) passing.push_back(sequence);
    }
    // Trimming happens once, after the whole batch, so a batch larger than the capacity leaves
    // only its newest records.
    DropOldest();
    // Of the new records, those dropped at once never become rows.
    std::erase_if(passing, [this](qint64 sequence) { return sequence < firstSequence_; });
    if (!passing.empty()) {
        // New rows go at the end; with 10 rows and 3 passing, rows 10 to 12 are inserted.
        const int first = rowCount();
        beginInsertRows({}, first, first + static_cast<int>(passing.size()) - 1);
        shown_.insert(shown_.end(), passing.begin(), passing.end());
        endInsertRows();
    }
    if (!added.isEmpty()) emit nicknamesAdded(added);
}

void HistoryModel::DropOldest() {
    if (records_.size() <= size_t(capacity_)) return;
    const size_t excess = records_.size() - size_t(capacity_);
    // With capacity 5, 7 records and firstSequence_ 20, excess is 2 and newFirst 22, so rows
    // showing sequences 20 and 21 go.
    const qint64 newFirst = firstSequence_ + qint64(excess);
    size_t gone = 0;
    while (gone < shown_.size() && shown_[gone] < newFirst) ++gone;
    // The rows stay readable until the view has been told they go.
    if (gone > 0) beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
    // Because shown_ is ascending, the dropped rows always form a prefix.
    shown_.erase(shown_.begin(), shown_.begin() + qsizetype(gone));
    records_.erase(records_.begin(), records_.begin() + qsizetype(excess));
    // firstSequence_ changes together with records_ before endRemoveRows, so At stays consistent
    // when the view queries the remaining rows.
    firstSequence_ = newFirst;
    if (gone > 0) endRemoveRows();
}

void HistoryModel::SetSearchText(const QString& text) {
    const QString needle = text.toCaseFolded();
    // Comparing folded forms means typing "Abc" after "abc" causes no reset.
    if (needle == needle_) return;
    beginResetModel();
    needle_ = needle;
    matcher_.setPattern(needle_);
    Refilter();
    endResetModel();
}

void HistoryModel::SetPeer(const QString& nick) {
    // isNull is compared too because == treats a null QString (no peer) and an empty nickname as
    // equal.
    if (nick.isNull() == peerNick_.isNull() && nick == peerNick_) return;
    beginResetModel();
    peerNick_ = nick;
    // An unseen nickname leaves peerId_ at kNoNick until NickId meets it.
    const auto found = nick.isNull() ? nickIds_.cend() : nickIds_.constFind(nick);
    peerId_ = found == nickIds_.cend() ? kNoNick : *found;
    Refilter();
    endResetModel();
}

}  // namespace tolvane
