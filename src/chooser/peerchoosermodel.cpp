/*
 * Keeps the full list in peers_, the indexes of peers passing the filter in shown_, and the ticks
 * as addresses in ticked_. Each row is mapped through shown_ to a peer, and each tick is looked up
 * by that peer's address. A new filter or list therefore changes rows without touching ticks, and
 * every such change rebuilds shown_ inside a model reset.
 */
#include "chooser/peerchoosermodel.h"

#include <algorithm>

#include "core/peergrid.h"

namespace tolvane {

PeerChooserModel::PeerChooserModel(QObject* parent) : QAbstractTableModel(parent) {}

int PeerChooserModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int PeerChooserModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant PeerChooserModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ChoosablePeer& peer = peers_[shown_[static_cast<size_t>(index.row())]];
    switch (role) {
        case Qt::DisplayRole:
        // The tooltip repeats the cell's text, so a cut-off nickname can be read in full.
        case Qt::ToolTipRole:
            return index.column() == kNickColumn ? peer.nickname : peer.address;
        case Qt::CheckStateRole:
            // The tick is drawn in the first column; the view turns clicks
            // on it into a change of the selection, which sets the tick.
            if (index.column() != kNickColumn) return {};
            return ticked_.contains(peer.address) ? Qt::Checked : Qt::Unchecked;
        default:
            return {};
    }
}

QVariant PeerChooserModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The titles of the main window's peer list.
    return QString::fromUtf8(section == kNickColumn ? kNickTitle : kAddressTitle);
}

bool PeerChooserModel::Passes(const ChoosablePeer& peer) const {
    // A case-insensitive substring match on either field: "10.0" passes a peer at 10.0.0.5.
    return filter_.isEmpty() || peer.nickname.contains(filter_, Qt::CaseInsensitive) ||
           peer.address.contains(filter_, Qt::CaseInsensitive);
}

void PeerChooserModel::Refilter() {
    shown_.clear();
    // Indexes are kept in list order, so the shown rows follow the caller's order.
    for (qsizetype i = 0; i < peers_.size(); ++i)
        if (Passes(peers_[i])) shown_.push_back(static_cast<int>(i));
}

void PeerChooserModel::SetPeers(const QList<ChoosablePeer>& peers) {
    beginResetModel();
    peers_ = peers;
    QSet<QString> present;
    for (const ChoosablePeer& peer : peers_) present.insert(peer.address);
    const qsizetype before = ticked_.size();
    // Ticks of addresses no longer listed are dropped; peers sharing one address share one tick.
    ticked_.intersect(present);
    Refilter();
    endResetModel();
    // Emitted after the reset ends, and only when a tick was dropped.
    if (ticked_.size() != before) emit ticksChanged();
}

void PeerChooserModel::SetFilter(const QString& text) {
    // The same text resets nothing, so the view's selection and cursor stay.
    if (text == filter_) return;
    beginResetModel();
    filter_ = text;
    Refilter();
    endResetModel();
}

bool PeerChooserModel::IsTicked(int row) const {
    if (row < 0 || row >= rowCount()) return false;
    return ticked_.contains(peers_[shown_[static_cast<size_t>(row)]].address);
}

void PeerChooserModel::SetTicked(const QList<int>& rows, bool ticked) {
    int first = rowCount(), last = -1;
    for (int row : rows) {
        // Rows out of range or already in the wanted state are skipped, so a request that changes
        // nothing emits no signal.
        if (row < 0 || row >= rowCount() || IsTicked(row) == ticked) continue;
        const QString& address = peers_[shown_[static_cast<size_t>(row)]].address;
        if (ticked)
            ticked_.insert(address);
        else
            ticked_.remove(address);
        first = std::min(first, row);
        last = std::max(last, row);
    }
    if (last < 0) return;
    // One signal spans the lowest to the highest changed row in the tick column: ticking rows 4
    // and 1 reports rows 1 to 4.
    emit dataChanged(index(first, kNickColumn), index(last, kNickColumn), {Qt::CheckStateRole});
    emit ticksChanged();
}

QList<ChoosablePeer> PeerChooserModel::TickedPeers() const {
    QList<ChoosablePeer> chosen;
    // Walks peers_, not shown_, so peers hidden by the filter are included.
    for (const ChoosablePeer& peer : peers_)
        if (ticked_.contains(peer.address)) chosen.append(peer);
    return chosen;
}

}  // namespace tolvane
