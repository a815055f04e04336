#pragma once
// The peers of the chooser as a two-column table model (nickname, address):
// the rows that pass the filter, in the order given, each with a tick that
// belongs to the peer, not to the row. Ticks outlive a filter that hides
// their row and a new list in which the peer (its address) is still present.

#include <QAbstractTableModel>
#include <QList>
#include <QSet>
#include <QString>
#include <vector>

#include "chooser/choosablepeer.h"

namespace tolvane {

class PeerChooserModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kNickColumn = 0, kAddressColumn = 1 };

    explicit PeerChooserModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A new list of peers. The ticks of peers whose address is still in the
    // list stay; the others go.
    void SetPeers(const QList<ChoosablePeer>& peers);
    const QList<ChoosablePeer>& Peers() const { return peers_; }

    // Shows the peers whose nickname or address contains `text`, ignoring
    // case; empty: every peer.
    void SetFilter(const QString& text);

    bool IsTicked(int row) const;
    // Ticks or unticks the peers of the given shown rows.
    void SetTicked(const QList<int>& rows, bool ticked);
    // Ticked peers in list order, shown or hidden by the filter.
    QList<ChoosablePeer> TickedPeers() const;
    int TickedCount() const { return static_cast<int>(ticked_.size()); }

signals:
    void ticksChanged();

private:
    bool Passes(const ChoosablePeer& peer) const;
    void Refilter();

    QList<ChoosablePeer> peers_;
    std::vector<int> shown_;  // indexes into peers_
    QString filter_;
    QSet<QString> ticked_;  // addresses: the peer table's key
};

}  // namespace tolvane
