/*
 * Shows the log in a list view backed by a HistoryModel and keeps it in step with the file through
 * a RingLogReader. Load opens the file and fills the model with every record. Refresh reads only
 * what was written since, appending it or, after the writer lapped the reader, replacing
 * everything. While the file cannot be read, each Refresh retries Load. The poll timer drives
 * Refresh only between showEvent and hideEvent. The search field and peer box set the model's
 * filters, nicknamesAdded fills the peer box, and ShowState writes either the record counts or the
 * read problem into the status label.
 */
#include "history/historywindow.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "core/ringlogreader.h"
#include "history/historymodel.h"

namespace tolvane {

HistoryWindow::HistoryWindow(const QString& logPath, QWidget* parent)
    : QWidget(parent, Qt::Window), path_(logPath.toStdString()) {
    setWindowTitle(QStringLiteral("History"));
    setAccessibleName(QStringLiteral("History"));
    resize(720, 480);
    // The model is a child of the window, so Qt deletes it with the window.
    model_ = new HistoryModel(kRingLogRecords - 1, this);
    BuildControls();
    poll_.setInterval(kPollMilliseconds);
    connect(&poll_, &QTimer::timeout, this, &HistoryWindow::Refresh);
    // The log is read once here, but polling starts only in showEvent.
    Load();
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::BuildControls() {
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("search"));
    search_->setAccessibleName(QStringLiteral("Search"));
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setClearButtonEnabled(true);

    peer_ = new QComboBox(this);
    peer_->setObjectName(QStringLiteral("peer"));
    peer_->setAccessibleName(QStringLiteral("Peer"));
    peer_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // "All peers" has no item data; PeerChosen turns that invalid data into a null QString, which
    // means no peer condition.
    peer_->addItem(QStringLiteral("All peers"));

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("lines"));
    list_->setAccessibleName(QStringLiteral("Log records"));
    list_->setModel(model_);
    // Every row is one line of the same height: the view lays out 50,000
    // rows by arithmetic instead of asking each one for its size.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Ctrl+C on the list copies every selected line; the view's own Ctrl+C
    // would copy only the current one.
    auto* copyAction = new QAction(QStringLiteral("Copy"), list_);
    copyAction->setShortcut(QKeySequence::Copy);
    // WidgetShortcut keeps the shortcut to the list while it has focus, so Ctrl+C in the search
    // field still copies the field's own text.
    copyAction->setShortcutContext(Qt::WidgetShortcut);
    // The list's context menu (ActionsContextMenu) shows the Copy entry with its key.
    copyAction->setShortcutVisibleInContextMenu(true);
    connect(copyAction, &QAction::triggered, this, &HistoryWindow::CopySelection);
    list_->addAction(copyAction);

    copy_ = new QPushButton(QStringLiteral("Copy"), this);
    copy_->setObjectName(QStringLiteral("copy"));
    copy_->setAccessibleName(QStringLiteral("Copy the selected lines"));
    // The button stays off until a selection exists; the three connections below keep it in step.
    copy_->setEnabled(false);
    connect(copy_, &QPushButton::clicked, this, &HistoryWindow::CopySelection);

    auto* note = new QLabel(
        QStringLiteral("Memo texts are kept as the log holds them: long memos are cut."), this);
    note->setObjectName(QStringLiteral("note"));
    note->setAccessibleName(QStringLiteral("Note"));
    note->setWordWrap(true);

    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("state"));
    state_->setAccessibleName(QStringLiteral("Records shown"));
    state_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* top = new QHBoxLayout;
    top->addWidget(search_, 1);
    top->addWidget(peer_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(state_, 1);
    bottom->addWidget(copy_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(list_, 1);
    layout->addWidget(note);
    layout->addLayout(bottom);

    setTabOrder(search_, peer_);
    setTabOrder(peer_, list_);
    setTabOrder(list_, copy_);
    search_->setFocus();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_->SetSearchText(text);
        // After a filter change the view jumps to the newest matching line.
        list_->scrollToBottom();
        ShowState();
    });
    connect(peer_, &QComboBox::currentIndexChanged, this, &HistoryWindow::PeerChosen);
    connect(model_, &HistoryModel::nicknamesAdded, this, &HistoryWindow::AddNicknames);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { copy_->setEnabled(list_->selectionModel()->hasSelection()); });
    // A reset clears the selection without telling selectionChanged.
    connect(model_, &QAbstractItemModel::modelReset, this,
            [this] { copy_->setEnabled(list_->selectionModel()->hasSelection()); });
    // DropOldest can remove rows that were selected.
    connect(model_, &QAbstractItemModel::rowsRemoved, this,
            [this] { copy_->setEnabled(list_->selectionModel()->hasSelection()); });
}

QString HistoryWindow::LogPath() const { return QString::fromStdString(path_); }

void HistoryWindow::Load() {
    // Each attempt starts from a new reader, dropping whatever state the previous one had.
    reader_ = std::make_unique<RingLogReader>();
    readable_ = false;
    std::optional<std::vector<RingLogLine>> all;
    // ReadAll runs only after Open succeeded; if either fails, `all` stays empty and Problem
    // describes why.
    if (reader_->Open(path_)) all = reader_->ReadAll();
    if (!all) {
        // The model keeps the records it had, and readable_ false makes the next Refresh call Load
        // again.
        problem_ = QString::fromStdString(reader_->Problem());
        ShowState();
        return;
    }
    readable_ = true;
    problem_.clear();
    model_->SetRecords(*all);
    list_->scrollToBottom();
    ShowState();
}

bool HistoryWindow::AtBottom() const {
    const QScrollBar* bar = list_->verticalScrollBar();
    // An empty or short list has a scroll maximum of 0, so it counts as being at the bottom.
    return bar->value() >= bar->maximum();
}

void HistoryWindow::Refresh() {
    if (!readable_) {
        Load();
        return;
    }
    auto news = reader_->ReadNew();
    if (!news) {
        // The file went away or is no log any more: keep what is shown and
        // read it anew once it can be read again.
        readable_ = false;
        problem_ = QString::fromStdString(reader_->Problem());
        ShowState();
        return;
    }
    // Nothing written and no lap: the view is left untouched.
    if (!news->lapped && news->lines.empty()) return;
    // At the bottom the view follows the newest records. Elsewhere the row
    // at the top stays there: in a full log every new record drops the
    // oldest one, which would otherwise move the lines being read.
    const bool atBottom = AtBottom();
    // The top row's sequence is taken before the model changes; if no row sits at the top-left,
    // row -1 gives -1 and no position is restored.
    const qint64 top = model_->SequenceAt(list_->indexAt(QPoint(1, 1)).row());
    if (news->lapped)
        model_->SetRecords(news->lines);
    else
        model_->AppendRecords(news->lines);
    if (atBottom)
        list_->scrollToBottom();
    else if (top >= 0 && !news->lapped)
        list_->scrollTo(model_->index(std::min(model_->RowAtOrAfter(top), model_->rowCount() - 1)),
                        QAbstractItemView::PositionAtTop);
    ShowState();
}

void HistoryWindow::AddNicknames(const QStringList& nicks) {
    // The box lists the nicknames sorted as the user's language sorts
    // them, below "All peers"; the choice stays on its entry.
    for (const QString& nick : nicks) {
        // Searching starts at 1 so "All peers" stays first.
        int at = 1;
        while (at < peer_->count() &&
               QString::localeAwareCompare(peer_->itemData(at).toString(), nick) <= 0)
            ++at;
        peer_->insertItem(at, nick.isEmpty() ? QStringLiteral("(no nickname)") : nick, nick);
    }
}

void HistoryWindow::PeerChosen() {
    const QVariant nick = peer_->currentData();
    // Only "All peers" has invalid data, and it becomes a null QString; every nickname entry
    // carries its nickname as data.
    model_->SetPeer(nick.isValid() ? nick.toString() : QString());
    list_->scrollToBottom();
    ShowState();
}

void HistoryWindow::ShowState() {
    if (!readable_) {
        state_->setText(QStringLiteral("Cannot read the log %1: %2")
                            .arg(QString::fromStdString(path_), problem_));
        return;
    }
    const QLocale locale;
    // With a filter the label reads, for example, "120 of 49,999 records", with digits grouped as
    // the locale does.
    const int shown = model_->rowCount();
    const int all = model_->RecordCount();
    state_->setText(
        shown == all
            ? QStringLiteral("%1 records").arg(locale.toString(all))
            : QStringLiteral("%1 of %2 records").arg(locale.toString(shown), locale.toString(all)));
}

QStringList HistoryWindow::ShownLines() const {
    QStringList lines;
    lines.reserve(model_->rowCount());
    for (int row = 0; row < model_->rowCount(); ++row) lines.append(model_->LineAt(row));
    return lines;
}

void HistoryWindow::CopySelection() {
    // selectedRows gives one column-0 index per selected row.
    QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    // The selection keeps the order of the clicks; the copy keeps the log's.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    lines.reserve(rows.size());
    for (const QModelIndex& index : rows) lines.append(model_->LineAt(index.row()));
    // Lines are joined with newlines, without one after the last.
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void HistoryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const bool first = !shownOnce_;
    shownOnce_ = true;
    // Records written while the window was hidden appear at once instead of after the first timer
    // tick.
    Refresh();
    // Only the first showing jumps to the newest records; later showings keep the position the
    // user left unless Refresh is following the bottom.
    if (first) list_->scrollToBottom();
    poll_.start();
}

void HistoryWindow::hideEvent(QHideEvent* event) {
    // The timer stops first, so no Refresh runs while the window is hidden.
    poll_.stop();
    QWidget::hideEvent(event);
}

}  // namespace tolvane
