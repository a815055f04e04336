/*
 * A flat, non-editable QTreeView with whole-row extended selection, where selecting a row is what
 * ticks it. selectionCommand makes ticks change only on purpose. A plain left click on the check
 * box, or a plain Space, toggles one row, and plain cursor keys move without selecting. Everything
 * else keeps QTreeView's rules.
 */
#include "chooser/peerchooserview.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace tolvane {
namespace {

// Toggle alone would act on the one index; Rows widens it to the whole row.
constexpr auto kRows = QItemSelectionModel::Rows;

bool IsCursorKey(int key) {
    switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            return true;
        default:
            return false;
    }
}

}  // namespace

PeerChooserView::PeerChooserView(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Columns cannot be moved, so the tick stays in the first column, where CheckBoxRect looks for
    // it.
    header()->setSectionsMovable(false);
}

QRect PeerChooserView::CheckBoxRect(const QModelIndex& index) const {
    // Whatever column was hit, the indicator is measured in column 0, where the model draws it, as
    // the style lays it out.
    const QModelIndex first = index.siblingAtColumn(0);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(first);
    option.index = first;
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

bool PeerChooserView::OnCheckBox(const QModelIndex& index, QPoint point) const {
    return index.isValid() && CheckBoxRect(index).contains(point);
}

QItemSelectionModel::SelectionFlags PeerChooserView::selectionCommand(const QModelIndex& index,
                                                                      const QEvent* event) const {
    if (event && index.isValid()) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick: {
                const auto* mouse = static_cast<const QMouseEvent*>(event);
                const bool plain =
                    !(mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
                if (plain && mouse->button() == Qt::LeftButton &&
                    OnCheckBox(index, mouse->position().toPoint()))
                    // The press toggles; release and the double click's
                    // second press change nothing more.
                    return event->type() == QEvent::MouseButtonPress
                               ? QItemSelectionModel::Toggle | kRows
                               : QItemSelectionModel::NoUpdate;
                break;
            }
            case QEvent::KeyPress: {
                const auto* key = static_cast<const QKeyEvent*>(event);
                const bool plain =
                    key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
                if (plain && key->key() == Qt::Key_Space)
                    return QItemSelectionModel::Toggle | kRows;
                // The default under extended selection would select the new row alone, unticking
                // every other peer.
                if (plain && IsCursorKey(key->key())) return QItemSelectionModel::NoUpdate;
                break;
            }
            default:
                break;
        }
    }
    // Shift and Ctrl clicks, clicks off the check box and other keys keep the default; a plain
    // click on a name selects that row alone.
    return QTreeView::selectionCommand(index, event);
}

}  // namespace tolvane
