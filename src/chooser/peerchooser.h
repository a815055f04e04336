#pragma once
// The peer chooser: a small window that lists peers (nickname and address,
// in the order of the peer list), filters them as the user types, lets the
// user tick several, names the files to attach, and hands the ticked peers
// and the files on with "Write memo". It holds no session: the caller
// passes the peers, updates them while the window is open, and acts on the
// signal.

#include <QDialog>
#include <QItemSelection>
#include <QList>
#include <QStringList>

#include "chooser/choosablepeer.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvane {

class PeerChooserModel;
class PeerChooserView;

class PeerChooser : public QDialog {
    Q_OBJECT
public:
    // `peers` sorted as the peer list sorts them; `files`: full paths of
    // the files to attach (may be empty).
    PeerChooser(const QList<ChoosablePeer>& peers, const QStringList& files, QWidget* parent = nullptr);
    ~PeerChooser() override;

    // Peers came or went: shows the new list. Peers still present (by
    // address) keep their ticks; the filter stays.
    void SetPeers(const QList<ChoosablePeer>& peers);
    QList<ChoosablePeer> Peers() const;
    QStringList Files() const { return files_; }

    // The ticked peers in list order, also those the filter hides.
    QList<ChoosablePeer> ChosenPeers() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // "Write memo" was pressed with at least one peer ticked; the window
    // closes right after.
    void peersChosen(const QList<tolvane::ChoosablePeer>& peers, const QStringList& files);

private:
    void BuildControls();
    void FilterChanged(const QString& text);
    void SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    // Selects exactly the shown rows whose peers are ticked.
    void SelectTicked();
    void TicksChanged();
    void WriteMemo();
    QString FilesText() const;

    const QStringList files_;
    PeerChooserModel* model_ = nullptr;
    PeerChooserView* list_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QLabel* filesLine_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* write_ = nullptr;
    // Set while the selection is made to follow the ticks, so that the
    // change is not taken for the user's.
    bool followingTicks_ = false;
};

}  // namespace tolvane
