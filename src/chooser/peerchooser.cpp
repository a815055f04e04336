/*
 * Builds the chooser around a PeerChooserModel, which keeps the ticks, and a PeerChooserView,
 * whose row selection mirrors them. The user's selection gestures reach the model through
 * SelectionChanged. Whenever the model's rows are rebuilt, SelectTicked makes the selection match
 * the ticks again, with followingTicks_ set so those changes are not read as gestures.
 * TicksChanged refreshes the count and the button after each change, and WriteMemo emits the
 * ticked peers with the files.
 */
#include "chooser/peerchooser.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "chooser/peerchoosermodel.h"
#include "chooser/peerchooserview.h"

namespace tolvane {
namespace {

constexpr int kFilesNamed = 3;  // file names spelled out before "and n more"

}  // namespace

PeerChooser::PeerChooser(const QList<ChoosablePeer>& peers, const QStringList& files, QWidget* parent)
    : QDialog(parent), files_(files) {
    setWindowTitle(QStringLiteral("Choose peers"));
    setAccessibleName(QStringLiteral("Choose peers"));
    resize(360, 420);
    model_ = new PeerChooserModel(this);
    // The model is filled before BuildControls, whose last step selects the ticked rows;
    // TicksChanged must come after it, as it writes to the count label and the button.
    model_->SetPeers(peers);
    BuildControls();
    TicksChanged();
}

PeerChooser::~PeerChooser() = default;

void PeerChooser::BuildControls() {
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setAccessibleName(QStringLiteral("Filter peers"));
    filter_->setPlaceholderText(QStringLiteral("Filter"));
    filter_->setClearButtonEnabled(true);

    list_ = new PeerChooserView(this);
    list_->setObjectName(QStringLiteral("peers"));
    list_->setAccessibleName(QStringLiteral("Peers"));
    list_->setModel(model_);
    // The address column is as wide as the widest address can be, rather
    // than measured over every row at each change of the list.
    QHeaderView* header = list_->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(PeerChooserModel::kNickColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(PeerChooserModel::kAddressColumn, QHeaderView::Fixed);
    header->resizeSection(
        PeerChooserModel::kAddressColumn,
        list_->fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255")) +
            3 * list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 16);

    filesLine_ = new QLabel(FilesText(), this);
    filesLine_->setObjectName(QStringLiteral("files"));
    filesLine_->setAccessibleName(QStringLiteral("Attached files"));
    filesLine_->setWordWrap(true);
    // The tooltip lists every full path, one per line, because the label names at most three
    // files.
    filesLine_->setToolTip(files_.join(QLatin1Char('\n')));

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("count"));
    count_->setAccessibleName(QStringLiteral("Peers chosen"));

    write_ = new QPushButton(QStringLiteral("Write memo"), this);
    write_->setObjectName(QStringLiteral("write"));
    write_->setAccessibleName(QStringLiteral("Write memo to the chosen peers"));
    // Enter in the filter or the list presses it.
    write_->setDefault(true);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(count_, 1);
    bottom->addWidget(write_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(filter_);
    layout->addWidget(list_, 1);
    layout->addWidget(filesLine_);
    layout->addLayout(bottom);

    setTabOrder(filter_, list_);
    setTabOrder(list_, write_);
    filter_->setFocus();
    // The filter's key presses pass through eventFilter first, which hands the Down key to the
    // list.
    filter_->installEventFilter(this);

    connect(filter_, &QLineEdit::textChanged, this, &PeerChooser::FilterChanged);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PeerChooser::SelectionChanged);
    connect(model_, &PeerChooserModel::ticksChanged, this, &PeerChooser::TicksChanged);
    connect(write_, &QPushButton::clicked, this, &PeerChooser::WriteMemo);
    SelectTicked();
}

QString PeerChooser::FilesText() const {
    if (files_.isEmpty()) return QStringLiteral("No files attached.");
    QStringList names;
    // Five files give "Attached: a, b, c and 2 more", with file names only, not folders.
    for (qsizetype i = 0; i < files_.size() && i < kFilesNamed; ++i)
        names << QFileInfo(files_[i]).fileName();
    QString text = QStringLiteral("Attached: ") + names.join(QStringLiteral(", "));
    if (files_.size() > kFilesNamed)
        text += QStringLiteral(" and %1 more").arg(files_.size() - kFilesNamed);
    return text;
}

void PeerChooser::SetPeers(const QList<ChoosablePeer>& peers) {
    // The model reset below invalidates indexes, so the cursor's peer is remembered by its
    // address.
    const QModelIndex current = list_->currentIndex();
    const QString currentAddress =
        current.isValid()
            ? model_->index(current.row(), PeerChooserModel::kAddressColumn).data().toString()
            : QString();
    // While the model resets, the selection may lose its rows; the guard keeps that from unticking
    // their peers.
    followingTicks_ = true;
    model_->SetPeers(peers);
    followingTicks_ = false;
    SelectTicked();
    // The cursor stays on its peer, so that keyboard work goes on where it was.
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QModelIndex address = model_->index(row, PeerChooserModel::kAddressColumn);
        // A null address means there was no cursor, so no row matches. NoUpdate moves the cursor
        // without changing the selection, and thus without touching a tick.
        if (!currentAddress.isNull() && address.data().toString() == currentAddress) {
            list_->selectionModel()->setCurrentIndex(address.siblingAtColumn(0),
                                                     QItemSelectionModel::NoUpdate);
            break;
        }
    }
    // Runs even when no tick was dropped, since the hidden count depends on the new rows.
    TicksChanged();
}

QList<ChoosablePeer> PeerChooser::Peers() const { return model_->Peers(); }

QList<ChoosablePeer> PeerChooser::ChosenPeers() const { return model_->TickedPeers(); }

void PeerChooser::FilterChanged(const QString& text) {
    followingTicks_ = true;
    model_->SetFilter(text);
    followingTicks_ = false;
    SelectTicked();
    // The ticks are unchanged, but the shown rows changed, so the hidden count is redone.
    TicksChanged();
}

void PeerChooser::SelectionChanged(const QItemSelection& selected,
                                   const QItemSelection& deselected) {
    if (followingTicks_) return;
    // The user's gestures change the selection of the shown rows; the
    // ticks follow them. Hidden peers keep theirs.
    const auto rowsOf = [](const QItemSelection& selection) {
        QList<int> rows;
        for (const QModelIndex& index : selection.indexes())
            if (index.column() == 0) rows.append(index.row());
        return rows;
    };
    model_->SetTicked(rowsOf(deselected), false);
    model_->SetTicked(rowsOf(selected), true);
}

void PeerChooser::SelectTicked() {
    QItemSelection ticked;
    for (int row = 0; row < model_->rowCount(); ++row)
        if (model_->IsTicked(row))
            ticked.select(model_->index(row, 0), model_->index(row, model_->columnCount() - 1));
    followingTicks_ = true;
    // ClearAndSelect also drops rows whose peers lost their tick; the guard keeps this from being
    // taken as the user's.
    list_->selectionModel()->select(ticked, QItemSelectionModel::ClearAndSelect);
    followingTicks_ = false;
}

void PeerChooser::TicksChanged() {
    const int chosen = model_->TickedCount();
    int shownChosen = 0;
    // A bool adds 0 or 1. With 5 peers ticked and 2 of them shown, the text reads "5 chosen (3
    // hidden by the filter)".
    for (int row = 0; row < model_->rowCount(); ++row) shownChosen += model_->IsTicked(row);
    QString text = QStringLiteral("%1 chosen").arg(chosen);
    if (chosen > shownChosen)
        text += QStringLiteral(" (%1 hidden by the filter)").arg(chosen - shownChosen);
    count_->setText(text);
    write_->setEnabled(chosen > 0);
}

void PeerChooser::WriteMemo() {
    const QList<ChoosablePeer> chosen = ChosenPeers();
    if (chosen.isEmpty()) return;
    // The signal goes out before accept closes the window.
    emit peersChosen(chosen, files_);
    accept();
}

bool PeerChooser::eventFilter(QObject* watched, QEvent* event) {
    // Down in the filter goes on into the list, where the peers are ticked.
    if (watched == filter_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && model_->rowCount() > 0) {
        list_->setFocus(Qt::TabFocusReason);
        // With no cursor yet, the cursor goes to the first row with NoUpdate, so entering the list
        // ticks nothing. Returning true keeps the key from the filter.
        if (!list_->currentIndex().isValid())
            list_->selectionModel()->setCurrentIndex(model_->index(0, 0),
                                                     QItemSelectionModel::NoUpdate);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace tolvane
