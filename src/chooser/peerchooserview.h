#pragma once
// The chooser's list of peers. What is chosen is the selection, and each
// row's check box shows it. Besides the usual gestures (click chooses one
// peer, Ctrl+click adds or removes one, Shift+click a range, Ctrl+A every
// row shown), a click on a check box and the space bar add or remove one
// peer without touching the others, and the arrow keys only move the
// cursor, so that walking the list never drops what was ticked.

#include <QTreeView>

namespace tolvane {

class PeerChooserView : public QTreeView {
    Q_OBJECT
public:
    explicit PeerChooserView(QWidget* parent = nullptr);

    // The check box of the row of `index`, in viewport coordinates.
    QRect CheckBoxRect(const QModelIndex& index) const;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    bool OnCheckBox(const QModelIndex& index, QPoint point) const;
};

}  // namespace tolvane
