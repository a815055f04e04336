#include "main/formmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "main/clickableimage.h"
#include "main/connectionsmenu.h"
#include "main/peergridview.h"
#include "main/trayicon.h"
#include "memo/formmsg.h"
#include "chooser/peerchooser.h"
#include "history/historywindow.h"
#include "memo/noticebox.h"
#include "notify/desktopnotifier.h"
#include "session/memoinbox.h"
#include "session/session.h"
#include "widgets/accessibleroles.h"
#include "widgets/rbbutton.h"
#include "widgets/rbpanel.h"

namespace tolvane {

namespace {
constexpr int kClientWidth = 596;
constexpr int kClientHeight = 407;
const QColor kBackground(128, 128, 128);  // medium grey
const QColor kTitleBarColour = FromWinColor(14933983);

QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TFormMain::TFormMain(Session& session)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), session_(session) {
    setWindowTitle(QStringLiteral("Tolvane"));
    setWindowIcon(TolvaneIcon());
    setFixedSize(kClientWidth, kClientHeight);
    InstallAccessibleRoles();
    BuildControls();
    NameForAssistiveTools();
    // The session may have started before the window (its first
    // announcement goes out before any widget is built): show what it has.
    for (const std::string& line : session_.EventLines()) ListBox1->addItem(Q(line));
    ListBox1->setCurrentRow(ListBox1->count() - 1);
    for (int panel = 0; panel < 3; ++panel)
        StatusPanels[panel]->setText(session_.StatusPanelText(panel));
    FollowSession();
    // The window is not shown here: it starts hidden, and the tray icon is
    // the way to it.
}

TFormMain::~TFormMain() {
    delete history_.data();
    for (const QPointer<PeerChooser>& chooser : choosers_) delete chooser.data();
    // Windows are destroyed here without opening waiting memos: each one
    // gone lets the inbox hand over the next memo, which must find no
    // window to open.
    disconnect(&session_, nullptr, this, nullptr);
    std::vector<TFormMsg*> forms = memoForms_;
    for (TFormMsg* form : forms) {
        disconnect(form, nullptr, this, nullptr);
        delete form;
    }
}

void TFormMain::FollowSession() {
    connect(&session_, &Session::messageRequested, this, &TFormMain::ShowMessage);
    connect(&session_, &Session::failureOccurred, this, &TFormMain::ShowException);
    connect(&session_, &Session::mainWindowRequested, this, &TFormMain::ChattingClick);
    connect(&session_, &Session::memoArrived, this, &TFormMain::ShowReceivedMemo);
    connect(&session_, &Session::memoWaiting, this, &TFormMain::MemoWaiting);
    connect(&session_, &Session::chatLineReceived, this, &TFormMain::ChatLineReceived);
    connect(&session_, &Session::trayRefreshRequested, this,
            [this] { Tray->SetTrayIcon(TrayAction::Modify); });
    connect(&session_, &Session::statusPanelChanged, this, [this](int panel, const QString& text) {
        // Panel 2 follows the log with the event list, a few dozen times a
        // second at most.
        if (panel == 2) {
            if (!eventViewTimer_.isActive()) eventViewTimer_.start();
            return;
        }
        StatusPanels[panel]->setText(text);
    });
    connect(&session_, &Session::partnerChanged, this,
            [this](int row) { StringGrid1->SetHighlightedRow(row); });
    connect(&session_, &Session::peersChanged, this, [this] { StringGrid1->ModelChanged(); });
    connect(&session_, &Session::eventLineAdded, this, [this](const QString& line) {
        pendingLines_.push_back(line);
        if (!eventViewTimer_.isActive()) eventViewTimer_.start();
    });
}

void TFormMain::BuildControls() {
    RbPanel1 = new RbPanel(this);
    RbPanel1->setObjectName(QStringLiteral("RbPanel1"));
    RbPanel1->setGeometry(8, 8, 581, 25);
    RbPanel1->setCaption(QStringLiteral("Pellick's Tolvane"));
    RbPanel1->setCaptionAlignment(Qt::AlignCenter);
    RbPanel1->setCaptionColor(Qt::black);
    RbPanel1->setShadowColor(Qt::white);
    RbPanel1->setColor(kTitleBarColour);
    RbPanel1->setCornerWidth(10);
    RbPanel1->setBorderColor(QColor(0, 0, 255));
    RbPanel1->setBorderWidth(2);
    RbPanel1->setOutsideColor(kBackground);
    connect(RbPanel1, &RbPanel::mousePressed, this, &TFormMain::RbPanel1MouseDown);
    connect(RbPanel1, &RbPanel::mouseMoved, this, &TFormMain::RbPanel1MouseMove);
    connect(RbPanel1, &RbPanel::mouseReleased, this, &TFormMain::RbPanel1MouseUp);

    ImageMinimize = new ClickableImage(RbPanel1);

    ImageMinimize->setObjectName(QStringLiteral("ImageMinimize"));
    ImageMinimize->setGeometry(539, 4, 16, 16);
    ImageMinimize->setPixmap(MinimizePicture());
    ImageMinimize->setToolTip(QStringLiteral("Hide"));
    connect(ImageMinimize, &ClickableImage::clicked, this, &TFormMain::ImageMinimizeClick);
    ImageClose = new ClickableImage(RbPanel1);
    ImageClose->setObjectName(QStringLiteral("ImageClose"));
    ImageClose->setGeometry(559, 4, 16, 16);
    ImageClose->setPixmap(ClosePicture());
    ImageClose->setToolTip(QStringLiteral("Hide"));
    connect(ImageClose, &ClickableImage::clicked, this, &TFormMain::ImageCloseClick);

    StringGrid1 = new PeerGridView(session_.Peers(), this);

    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setGeometry(8, 39, 221, 314);
    StringGrid1->SetColumnWidths(100, StringGrid1->width() - 100, 80);
    connect(StringGrid1, &PeerGridView::rowDoubleClicked, this, &TFormMain::PeerRowActivated);
    connect(StringGrid1, &PeerGridView::cursorMoveRequested, this,
            [this](int row) { session_.MovePeerCursor(row); });

    ListBox1 = new QListWidget(this);

    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(235, 39, 353, 314);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Event lines can come thousands a second; the list and status panel 2
    // follow the log a few dozen times a second instead of repainting for
    // every line.
    eventViewTimer_.setSingleShot(true);
    eventViewTimer_.setInterval(40);
    connect(&eventViewTimer_, &QTimer::timeout, this, &TFormMain::FlushEventList);

    Edit1 = new QLineEdit(this);

    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(235, 359, 289, 21);
    connect(Edit1, &QLineEdit::returnPressed, this, &TFormMain::Edit1KeyPress);
    RbButton2 = new RbButton(this);
    RbButton2->setObjectName(QStringLiteral("RbButton2"));
    RbButton2->setGeometry(530, 359, 58, 22);
    RbButton2->setText(QStringLiteral("Send"));
    connect(RbButton2, &QAbstractButton::clicked, this, &TFormMain::Button1Click);

    const int widths[3] = {120, 120, kClientWidth - 6 - 240};
    int x = 3;
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(this);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanels[i]->setGeometry(x, kClientHeight - 3 - 19, widths[i] - 2, 19);
        StatusPanels[i]->setFrameShape(QFrame::Panel);
        StatusPanels[i]->setFrameShadow(QFrame::Sunken);
        StatusPanels[i]->setAutoFillBackground(true);
        StatusPanels[i]->setIndent(3);
        x += widths[i];
    }

    PopupMenu1 = new QMenu(this);

    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Chatting = PopupMenu1->addAction(QStringLiteral("Chatting"));
    WriteMemo = PopupMenu1->addAction(QStringLiteral("Send memo…"));
    History = PopupMenu1->addAction(QStringLiteral("History"));
    History->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    Config = PopupMenu1->addAction(QStringLiteral("Config"));
    Exit = PopupMenu1->addAction(QStringLiteral("Exit"));
    connect(Chatting, &QAction::triggered, this, &TFormMain::ChattingClick);
    connect(WriteMemo, &QAction::triggered, this, &TFormMain::WriteMemoClick);
    connect(History, &QAction::triggered, this, &TFormMain::HistoryClick);
    connect(Config, &QAction::triggered, this, &TFormMain::ConfigClick);
    // Ctrl+H in the main window, whatever has the focus there.
    auto* historyKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    connect(historyKey, &QShortcut::activated, this, &TFormMain::HistoryClick);
    connect(Exit, &QAction::triggered, this, &TFormMain::ExitClick);
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));

    Tray = new TrayIcon(this);
    Tray->Icon().setContextMenu(PopupMenu1);
    connect(&Tray->Icon(), &QSystemTrayIcon::activated, this, &TFormMain::TrayIconMessage);
    // Notifications go to the desktop's notification service, so they show
    // on desktops without a tray too; the tray's balloon only where no
    // service answers. The notifier passes the balloon's clicks on as well.
    Notifier = new DesktopNotifier(this);
    Notifier->SetTray(&Tray->Icon());
    notifier = [this](const QString& title, const QString& text) { Notifier->Show(title, text); };
    connect(Notifier, &DesktopNotifier::clicked, this, &TFormMain::NotificationClicked);
}

void TFormMain::NameForAssistiveTools() {
    RbPanel1->setAccessibleName(QStringLiteral("Tolvane title bar"));
    ImageMinimize->setAccessibleName(QStringLiteral("Hide"));
    ImageClose->setAccessibleName(QStringLiteral("Hide"));
    StringGrid1->setAccessibleName(QStringLiteral("Peers"));
    StringGrid1->setAccessibleDescription(
        QStringLiteral("Click a peer to chat with it; Enter or a double-click writes it a memo; "
                       "Ctrl+click, Shift+click or Ctrl+A choose several"));
    ListBox1->setAccessibleName(QStringLiteral("Events"));
    Edit1->setAccessibleName(QStringLiteral("Chat line"));
    RbButton2->setAccessibleName(QStringLiteral("Send"));
    StatusPanels[0]->setAccessibleName(QStringLiteral("Nickname"));
    StatusPanels[1]->setAccessibleName(QStringLiteral("Partner"));
    StatusPanels[2]->setAccessibleName(QStringLiteral("Last event"));
    // Tab goes from the peers to the events, the chat line and its button.
    setTabOrder(StringGrid1, ListBox1);
    setTabOrder(ListBox1, Edit1);
    setTabOrder(Edit1, RbButton2);
}

void TFormMain::FlushEventList() {
    eventViewTimer_.stop();
    const auto& lines = session_.EventLines();
    ListBox1->setUpdatesEnabled(false);
    if (pendingLines_.size() >= static_cast<qsizetype>(lines.size())) {
        // More new lines than the list holds: take the log's list as it is.
        ListBox1->clear();
        for (const std::string& line : lines) ListBox1->addItem(Q(line));
    } else {
        ListBox1->addItems(pendingLines_);
        while (ListBox1->count() > static_cast<int>(lines.size())) delete ListBox1->takeItem(0);
    }
    pendingLines_.clear();
    ListBox1->setCurrentRow(ListBox1->count() - 1);
    ListBox1->setUpdatesEnabled(true);
    StatusPanels[2]->setText(session_.StatusPanelText(2));
}

void TFormMain::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    // The frame's bevel: light on the top and left, dark on the bottom and right.
    p.setPen(QColor(200, 200, 200));
    p.drawLine(0, 0, width() - 1, 0);
    p.drawLine(0, 0, 0, height() - 1);
    p.setPen(QColor(64, 64, 64));
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
    p.drawLine(width() - 1, 0, width() - 1, height() - 1);
}

void TFormMain::FormCreate() {
    Tray->SetTrayIcon(TrayAction::Add);
    Tray->SetTrayIcon(TrayAction::Modify);
    session_.Start();
    // Without a notification area the window is the only way in.
    if (!HasTray()) ChattingClick();
}

bool TFormMain::HasTray() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

template <typename F>
void TFormMain::Guarded(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(Q(e.what()));
    }
}

void TFormMain::ShowException(const QString& message) {
    // Never a nested event loop: the box opens and the caller goes on (the
    // 30-second tick may report a failure while an earlier box is still up).
    ShowNotice(isVisible() ? this : nullptr, message, {}, NoticeKind::Error);
}

// --- presence ---------------------------------------------------------------

void TFormMain::ButtonLoginClick() {
    Guarded([this] { session_.Announce(); });
}

void TFormMain::StringGrid1SelectCell(int /*column*/, int row) { session_.ChoosePartner(row); }

// --- chat ---------------------------------------------------------------------

void TFormMain::Button1Click() { SendChat(); }

void TFormMain::Edit1KeyPress() { SendChat(); }

void TFormMain::SendChat() {
    std::string edit = Edit1->text().toStdString();
    Guarded([&] { session_.SendChatToPartner(edit); });
    if (Q(edit) != Edit1->text()) Edit1->setText(Q(edit));
}

// --- frame ---------------------------------------------------------------------

void TFormMain::ImageCloseClick() {
    if (HasTray())
        hide();
    else
        showMinimized();
}

void TFormMain::ImageMinimizeClick() { ImageCloseClick(); }

void TFormMain::RbPanel1MouseDown(QMouseEvent* event) {
    Dragging = true;
    dragMoved_ = false;
    DragX = qRound(event->position().x());
    DragY = qRound(event->position().y());
}

void TFormMain::RbPanel1MouseMove(QMouseEvent* event) {
    if (!Dragging) return;
    // The window system moves the window where it can (and must, under
    // Wayland, where a client cannot place its window). The release may then
    // never reach us, so the drag ends here on our side.
    if (!dragMoved_ && windowHandle() && windowHandle()->startSystemMove()) {
        Dragging = false;
        dragMoved_ = true;
        return;
    }
    // The bar moves with the window, so keeping the grab point under the
    // pointer is the same as following the pointer on the screen.
    QPoint global = event->globalPosition().toPoint();
    QPoint barOrigin = RbPanel1->mapTo(this, QPoint(0, 0));
    move(global.x() - DragX - barOrigin.x(), global.y() - DragY - barOrigin.y());
    dragMoved_ = true;
}

void TFormMain::RbPanel1MouseUp(QMouseEvent* event) {
    bool wasClick = Dragging && !dragMoved_;
    Dragging = false;
    // A right click on the bar opens the command menu, for desktops that
    // have no notification area to reach it.
    if (wasClick && event->button() == Qt::RightButton)
        PopupMenu1->popup(event->globalPosition().toPoint());
}

void TFormMain::OnMinimize() {
    if (HasTray()) hide();
}

void TFormMain::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && HasTray()) {
        // Hide after the state change has been handled, and come back
        // un-minimised next time.
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            OnMinimize();
        });
    }
}

void TFormMain::ChattingClick() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect g = screen->geometry();
        move(g.x() + g.width() - width() - 3, g.y() + g.height() - height() - 33);
    }
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void TFormMain::WriteMemoClick() { OpenPeerChooser({}); }

void TFormMain::FilesHandedOver(const QStringList& paths) { OpenPeerChooser(paths); }

namespace {
QList<ChoosablePeer> RecentPeers(const Session& session) {
    QList<ChoosablePeer> peers;
    for (const PeerEntry& peer : session.PeerList())
        if (peer.recent) peers.push_back({peer.nick, peer.address});
    return peers;
}
}  // namespace

PeerChooser* TFormMain::OpenPeerChooser(const QStringList& files) {
    auto* chooser = new PeerChooser(RecentPeers(session_), files);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    choosers_.push_back(chooser);
    // Peers come and go while it is open; ticks of those still there stay.
    connect(&session_, &Session::peersChanged, chooser,
            [this, chooser] { chooser->SetPeers(RecentPeers(session_)); });
    connect(chooser, &PeerChooser::peersChosen, this,
            [this](const QList<ChoosablePeer>& chosen, const QStringList& attached) {
                std::vector<PeerEntry> peers;
                for (const ChoosablePeer& p : chosen) peers.push_back({p.nickname, p.address, true});
                OpenMemoTo(peers, attached);
            });
    chooser->show();
    chooser->raise();
    chooser->activateWindow();
    return chooser;
}

void TFormMain::HistoryClick() {
    if (!history_) {
        history_ = new HistoryWindow(QString::fromStdString(session_.LogFilePath()));
        history_->setAttribute(Qt::WA_DeleteOnClose);
    }
    history_->show();
    history_->raise();
    history_->activateWindow();
}

void TFormMain::ConfigClick() {
    if (!FormConfig) return;
    if (FormConfig->isVisible()) {
        FormConfig->raise();
        FormConfig->activateWindow();
        return;
    }
    FormConfig->exec();
}

// --- tray ---------------------------------------------------------------------

void TFormMain::TrayIconMessage(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger) return;  // the right click has its own menu
    BuildConnectionsMenu(*PopupMenu2, session_.Peers(), session_.Time().Now(),
                         [this](int row) { UserClick(row); });
    PopupMenu2->popup(QCursor::pos());
}

void TFormMain::UserClick(int row) {
    const PeerGrid& grid = session_.Peers();
    if (row < 1 || row >= grid.RowCount()) return;
    TFormMsg* form = NewMemoForm();
    form->PeerName = Q(grid.Cell(kNickColumn, row));
    form->PeerAddress = Q(grid.Cell(kAddressColumn, row));
    form->ShowMemo();
}

void TFormMain::PeerRowActivated(int row) {
    const std::vector<int> rows = StringGrid1->ChosenRows();
    if (rows.size() < 2 || std::find(rows.begin(), rows.end(), row) == rows.end()) {
        UserClick(row);
        return;
    }
    const PeerGrid& grid = session_.Peers();
    std::vector<PeerEntry> peers;
    for (int r : rows)
        peers.push_back({Q(grid.Cell(kNickColumn, r)), Q(grid.Cell(kAddressColumn, r)), true});
    OpenMemoTo(peers);
}

TFormMsg* TFormMain::OpenMemoTo(const std::vector<PeerEntry>& peers, const QStringList& files) {
    if (peers.empty()) return nullptr;
    TFormMsg* form = NewMemoForm();
    form->SetRecipients(peers);
    if (!files.isEmpty()) form->SetAttachments(files);
    form->ShowMemo();
    return form;
}

TFormMsg* TFormMain::NewMemoForm() {
    auto* form = new TFormMsg(session_);
    form->SetStayOnTopMs(memoStayOnTopMs_);
    memoForms_.push_back(form);
    // A closed window that nothing holds destroys itself.
    connect(form, &QObject::destroyed, this, [this, form] {
        memoForms_.erase(std::remove(memoForms_.begin(), memoForms_.end(), form), memoForms_.end());
    });
    return form;
}

void TFormMain::ShowReceivedMemo(InboxMemo* memo) {
    TFormMsg* form = NewMemoForm();
    form->PeerName = memo->PeerName();
    form->PeerAddress = memo->PeerAddress();
    form->ReceivedMemo = true;
    form->Follow(memo);
}

// --- notifications ---------------------------------------------------------------

void TFormMain::ChatLineReceived(const QString& nick, const QString& text) {
    Notify(nick, text, NotificationTarget::MainWindow);
}

void TFormMain::MemoWaiting(const QString& peerName, const QString& text) {
    Notify(peerName, text, NotificationTarget::WaitingMemo);
}

void TFormMain::Notify(const QString& title, const QString& text, NotificationTarget target) {
    if (!session_.NotifyEnabled() || (isVisible() && !isMinimized())) return;  // seen already
    lastNotification_ = target;
    // The first line of the text, as a balloon holds little.
    QString line = text.section(QRegularExpression(QStringLiteral("[\\r\\n]")), 0, 0,
                                QString::SectionSkipEmpty);
    if (notifier) notifier(title, line);
}

void TFormMain::NotificationClicked() {
    NotificationTarget target = lastNotification_;
    lastNotification_ = NotificationTarget::None;
    if (target == NotificationTarget::MainWindow) {
        ChattingClick();
    } else if (target == NotificationTarget::WaitingMemo) {
        // The user asked for it: it opens now, beyond the number that would
        // otherwise wait.
        session_.OpenWaitingMemo();
    }
}

// --- exit -----------------------------------------------------------------------

void TFormMain::ExitClick() {
    Tray->SetTrayIcon(TrayAction::Delete);
    session_.Shutdown();
    close();
}

void TFormMain::keyPressEvent(QKeyEvent* event) {
    // Escape hides the window as its pictures do.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        ImageCloseClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormMain::closeEvent(QCloseEvent* event) {
    // Closing the main window by any route ends the program.
    event->accept();
    emit closed();
}

void TFormMain::ShowMessage(const QString& text) {
    ShowNotice(isVisible() ? this : nullptr, text);
}

// --- ConfigTarget -------------------------------------------------------------------

QString TFormMain::NickName() const { return session_.NickName(); }

void TFormMain::SetNickName(const QString& nick) { session_.SetNickName(nick); }

QString TFormMain::MyNick() const { return session_.MyNick(); }

int TFormMain::SelectedRow() const { return session_.SelectedRow(); }

QString TFormMain::StatusPanelText(int panel) const {
    if (panel == 2) return session_.StatusPanelText(2);
    return StatusPanels[panel]->text();
}

}  // namespace tolvane
