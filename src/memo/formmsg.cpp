/*
 * The memo window: the user writes a memo to one or several peers, with attachments, and a
 * received memo and its files are shown here too. btnSendClick asks ChooseMemoRoute how to send. A
 * single peer gets a datagram through the session or a transfer through StartTransfer. Several
 * peers get a MemoBatch through SendToSeveral. Receiving starts with Follow, which replays what an
 * InboxMemo already holds and then follows its signals. Both directions report into the draggable
 * progress panel, whose file lines are buffered by AddFileLine and FlushFileLines. The pointers
 * sending_, batch_ and received_ and the flag receiving_ decide what closeEvent stops and whether
 * the closed window is deleted.
 */
#include "memo/formmsg.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QLocale>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QWindow>

#include "core/memorules.h"
#include "memo/noticebox.h"
#include "memo/panelplace.h"
#include "memo/paperclip.h"
#include "memo/progresstext.h"
#include "session/memobatch.h"
#include "session/memoinbox.h"
#include "session/session.h"
#include "widgets/accessibleroles.h"

namespace tolvane {

namespace {
// FormResize sizes the text field and places the status bar with this height.
constexpr int kStatusBarHeight = 19;
constexpr int kReplyColor = 0x4080FF;  // as the Windows copies store it: RGB(255,128,64)

// The default for ChooseFiles; an empty list means the dialog was cancelled, and RbButton1Click
// then keeps the earlier choice.
QStringList AskForFiles(QWidget* parent) {
#ifdef Q_OS_WIN
    const QString filter = QStringLiteral("Any file (*.*)");
#else
    // "*.*" would hide every file without an extension here.
    const QString filter = QStringLiteral("Any file (*)");
#endif
    return QFileDialog::getOpenFileNames(parent, QStringLiteral("Attatch file"), QDir::homePath(),
                                         filter);
}
}  // namespace

// ChooseFiles and OpenUrl are replaceable function members; every caller checks them first, so an
// empty one turns that action off. The window has no parent and is a top-level window of its own.
TFormMsg::TFormMsg(Session& session)
    : QWidget(nullptr, Qt::Window),
      ChooseFiles(AskForFiles),
      OpenUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      session_(session) {
    setWindowTitle(QStringLiteral("MSG"));

    btnSend = new RbButton(QStringLiteral("SEND"), this);

    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnSend->setGeometry(1, 1, 78, 25);

    RbPanel1 = new RbPanel(this);

    RbPanel1->setObjectName(QStringLiteral("RbPanel1"));
    RbPanel1->setCaption(QStringLiteral("  첨부파일 :"));
    RbPanel1->setCaptionAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    RbPanel1->setContentsMargins(1, 1, 32, 1);  // the caption stays clear of the clip
    // Dropped files arrive through filesDropped, which is connected to SetAttachments below.
    RbPanel1->setAcceptFileDrops(true);
    RbPanel1->setCursor(Qt::PointingHandCursor);
    RbButton1 = new RbButton(RbPanel1);
    RbButton1->setObjectName(QStringLiteral("RbButton1"));
    RbButton1->setPicture(PaperClipPicture());
    RbButton1->setToolTip(QStringLiteral("File Attachment"));

    RichEdit1 = new LinkTextEdit(this);

    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The lambda reads OpenUrl at click time, so a later replacement of OpenUrl also covers links.
    RichEdit1->SetLinkOpener([this](const QUrl& url) {
        if (OpenUrl) OpenUrl(url);
    });

    // One horizontal row of ticked items, in the order of peers_; SendToSeveral and BatchFinished
    // depend on row i being peers_[i]. It stays hidden unless SetRecipients gets two peers or
    // more.
    Recipients = new QListWidget(this);
    Recipients->setObjectName(QStringLiteral("Recipients"));
    Recipients->setAccessibleName(QStringLiteral("Recipients"));
    Recipients->setFlow(QListView::LeftToRight);
    Recipients->setWrapping(false);
    Recipients->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Recipients->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Recipients->hide();

    // Must come before the connects of btnOK and btnDIROPEN and before NameForAssistiveTools,
    // which dereference the widgets it creates.
    BuildProgressPanel();

    StatusBar1 = new QStatusBar(this);

    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusPanel0 = new QLabel(QStringLiteral("Tolvane"), StatusBar1);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanel0->setFixedWidth(90);
    StatusPanel0->setAlignment(Qt::AlignCenter);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusBar1->addWidget(StatusPanel0);
    StatusBar1->addWidget(StatusPanel1, 1);

    // The window is sized before centring so that rect() already has the new size; the children
    // get their places in FormResize through resizeEvent.
    resize(483, 321);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // A zero-interval single shot fires once control is back in the event loop, after the reports
    // already queued have been handled; AddFileLine starts it.
    fileLineTimer_.setSingleShot(true);
    fileLineTimer_.setInterval(0);
    connect(&fileLineTimer_, &QTimer::timeout, this, &TFormMsg::FlushFileLines);

    // A one-second single shot, started by FormShow, that ends the stay-on-top phase.
    Timer1.setInterval(1000);
    Timer1.setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, &TFormMsg::Timer1Timer);
    connect(btnSend, &QAbstractButton::clicked, this, &TFormMsg::btnSendClick);
    // The caption panel and the clip button both open the file dialog.
    connect(RbPanel1, &RbPanel::clicked, this, &TFormMsg::RbButton1Click);
    connect(RbButton1, &QAbstractButton::clicked, this, &TFormMsg::RbButton1Click);
    connect(RbPanel1, &RbPanel::filesDropped, this, &TFormMsg::SetAttachments);
    connect(btnOK, &QAbstractButton::clicked, this, &TFormMsg::btnOKClick);
    connect(btnDIROPEN, &QAbstractButton::clicked, this, &TFormMsg::btnDIROPENClick);
    NameForAssistiveTools();
}

// Names for screen readers, and a tab chain from the send button through the list and the text to
// the panel's buttons.
void TFormMsg::NameForAssistiveTools() {
    InstallAccessibleRoles();
    btnSend->setAccessibleName(QStringLiteral("Send"));
    RbPanel1->setAccessibleName(QStringLiteral("Attachments"));
    RbButton1->setAccessibleName(QStringLiteral("Attach files"));
    RichEdit1->setAccessibleName(QStringLiteral("Memo text"));
    Panel1->setAccessibleName(QStringLiteral("Transfer progress"));
    ProgressBar1->setAccessibleName(QStringLiteral("Progress"));
    Label1->setAccessibleName(QStringLiteral("Current file"));
    Memo2->setAccessibleName(QStringLiteral("Files"));
    btnOK->setAccessibleName(QStringLiteral("OK"));
    btnDIROPEN->setAccessibleName(QStringLiteral("Open folder"));
    StatusPanel1->setAccessibleName(QStringLiteral("Received"));
    // Tab moves on from the text fields instead of typing a tab.
    RichEdit1->setTabChangesFocus(true);
    Memo2->setTabChangesFocus(true);
    setTabOrder(btnSend, RbButton1);
    setTabOrder(RbButton1, Recipients);
    setTabOrder(Recipients, RichEdit1);
    setTabOrder(RichEdit1, Memo2);
    setTabOrder(Memo2, btnOK);
    setTabOrder(btnOK, btnDIROPEN);
}

// Pending work counts as unsent: a running send or batch, chosen attachments, or typed text.
// SetMemoText clears the modified flag, so a received text alone does not hold the window open.
bool TFormMsg::HasSomethingUnsent() const {
    if (sending_ || batch_) return true;
    if (!FilePaths.isEmpty()) return true;
    // A received text is no draft; what the user typed is.
    return !RichEdit1->Text().isEmpty() && RichEdit1->document()->isModified();
}

// Esc without modifiers closes the window only when nothing is unsent, and it is accepted either
// way. Any other key goes to the base class.
void TFormMsg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (!HasSomethingUnsent()) close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A send still running is told to stop, and a received memo is handed back to the session.
TFormMsg::~TFormMsg() {
    // A send still running belongs to the session, which keeps its outcome.
    if (sending_) sending_->Stop();
    if (received_) session_.ReleaseMemo(received_);
}

QString TFormMsg::MemoText() const { return RichEdit1->Text(); }

// The panel has fixed geometry and stays hidden until ShowProgressPanel. Its OK and folder buttons
// are shown later by FormShow, BatchFinished or ReceiveEnded.
void TFormMsg::BuildProgressPanel() {
    Panel1 = new RbPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(26, 47, 423, 233);
    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(12, 16, 389, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Label1 = new QLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(12, 39, 389, 13);
    Label1->setAlignment(Qt::AlignCenter);
    Memo2 = new QPlainTextEdit(Panel1);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->setGeometry(12, 63, 340, 154);
    Memo2->setReadOnly(true);
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    btnOK = new RbButton(QStringLiteral("확인"), Panel1);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(358, 153, 54, 25);
    btnDIROPEN = new RbButton(QStringLiteral("폴더열기"), Panel1);
    btnDIROPEN->setObjectName(QStringLiteral("btnDIROPEN"));
    btnDIROPEN->setGeometry(358, 192, 54, 25);
    btnOK->hide();
    btnDIROPEN->hide();
    Panel1->hide();

    // The panel is dragged by itself and by its progress line.
    connect(Panel1, &RbPanel::mousePressed, this,
            [this](QMouseEvent* e) { Panel1MouseDown(e->position().toPoint()); });
    connect(Panel1, &RbPanel::mouseMoved, this,
            [this](QMouseEvent* e) { Panel1MouseMove(e->position().toPoint()); });
    connect(Panel1, &RbPanel::mouseReleased, this, [this](QMouseEvent*) { Panel1MouseUp(); });
    // Label1 lies on the panel and would take the presses meant for dragging it, so eventFilter
    // passes them on. Press and move come from the same widget, because the pressed widget grabs
    // the mouse. The drag uses only differences from the press point, so the label's offset inside
    // the panel cancels out.
    Label1->installEventFilter(this);
}

// The label's mouse events are consumed here and never reach it; everything else goes to the base
// class.
bool TFormMsg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label1) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                Panel1MouseDown(static_cast<QMouseEvent*>(event)->position().toPoint());
                return true;
            case QEvent::MouseMove:
                Panel1MouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
                return true;
            case QEvent::MouseButtonRelease:
                Panel1MouseUp();
                return true;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- showing ---------------------------------------------------------------------

void TFormMsg::ShowMemo() {
    // A minimised window is restored first; show() does nothing to a window already visible, and
    // raise and activateWindow bring it to the front.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void TFormMsg::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring a minimised window is no new showing.
    if (!event->spontaneous()) FormShow();
}

void TFormMsg::SetStaysOnTop(bool on) {
    // Through the native window, so that the widget is not hidden and shown
    // again (which would count as another showing).
    if (QWindow* window = windowHandle()) window->setFlag(Qt::WindowStaysOnTopHint, on);
}

QString TFormMsg::Caption() const {
    // For one peer this gives "name - address". Up to three peers are listed by nick,
    // comma-joined, and more give a count: five peers show "5 peers".
    if (!ForSeveralPeers()) return QStringLiteral("%1 - %2").arg(PeerName, PeerAddress);
    if (peers_.size() > 3) return QStringLiteral("%1 peers").arg(peers_.size());
    QStringList nicks;
    for (const PeerEntry& peer : peers_) nicks << peer.nick;
    return nicks.join(QStringLiteral(", "));
}

// An empty list is ignored. The first entry becomes PeerName and PeerAddress, which single sends
// use. peers_ and the list are filled only for two peers or more, each item ticked, and the layout
// is redone to make room for the list row.
void TFormMsg::SetRecipients(const std::vector<PeerEntry>& peers) {
    if (peers.empty()) return;
    PeerName = peers.front().nick;
    PeerAddress = peers.front().address;
    peers_ = peers.size() > 1 ? peers : std::vector<PeerEntry>{};
    Recipients->clear();
    for (const PeerEntry& peer : peers_) {
        auto* item = new QListWidgetItem(QStringLiteral("%1 (%2)").arg(peer.nick, peer.address),
                                         Recipients);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Checked);
    }
    Recipients->setVisible(ForSeveralPeers());
    setWindowTitle(Caption());
    FormResize();
}

// Runs at every non-spontaneous showing. A received memo turns the button into REPLY in the reply
// colour, and the status line states the time of this showing.
void TFormMsg::FormShow() {
    setWindowTitle(Caption());
    if (ReceivedMemo) {
        btnSend->setText(QStringLiteral("REPLY"));
        btnSend->setDefaultTo(FromWinColor(kReplyColor));
        StatusPanel1->setText(
            QStringLiteral("%1 에 수신된 메시지")
                .arg(QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat)));
        btnDIROPEN->show();
        btnOK->hide();
    } else {
        btnDIROPEN->hide();
        btnOK->hide();
    }
    // Pop above every other window for about a second, then behave normally.
    SetStaysOnTop(true);
    Timer1.start();
    RichEdit1->setFocus();
}

void TFormMsg::Timer1Timer() { SetStaysOnTop(false); }

// CRLF is replaced before lone CR; in the other order "a\r\nb" would become "a\n\nb" instead of
// "a\nb". The modified flag is cleared so the shown text does not count as a draft.
void TFormMsg::SetMemoText(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    RichEdit1->SetText(shown);
    RichEdit1->document()->setModified(false);
}

// --- layout and the progress panel --------------------------------------------

void TFormMsg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

// The attachment panel runs from x=84 to the right edge, with the clip button 30 px inside its
// right end. The text starts at 28, or at 56 below the recipient row. At the start size 483x321
// with one peer, the text is 321-28-19-1 = 273 high and the status bar starts at 302. The progress
// panel is then pushed back inside the text area and raised above it.
void TFormMsg::FormResize() {
    const int w = width();
    const int h = height();
    RbPanel1->setGeometry(84, 1, qMax(0, w - 84), 25);
    RbButton1->setGeometry(RbPanel1->width() - 30, 1, 26, 23);
    int top = 28;
    if (ForSeveralPeers()) {
        Recipients->setGeometry(1, top, qMax(0, w - 1), 26);
        top += 28;
    }
    RichEdit1->setGeometry(1, top, qMax(0, w - 1), qMax(0, h - top - kStatusBarHeight - 1));
    StatusBar1->setGeometry(0, h - kStatusBarHeight, w, kStatusBarHeight);
    Panel1->move(PanelPlaceWithinText(Panel1->pos(), Panel1->size(), RichEdit1->geometry()));
    Panel1->raise();
}

// The press point is kept in the coordinates of the pressed widget.
void TFormMsg::Panel1MouseDown(QPoint position) {
    PanelDragging = true;
    PanelDragX = position.x();
    PanelDragY = position.y();
}

// The panel moves by the pointer's travel since the press: pressed at (10,5) and now at (30,5), it
// moves 20 px right. Because the panel moves with the pointer, the press point stays valid for the
// next move. DraggedPanelPlace decides the final place within the text area.
void TFormMsg::Panel1MouseMove(QPoint position) {
    if (!PanelDragging) return;
    const QPoint wanted(Panel1->x() + position.x() - PanelDragX,
                        Panel1->y() + position.y() - PanelDragY);
    Panel1->move(DraggedPanelPlace(wanted, Panel1->size(), RichEdit1->geometry()));
}

void TFormMsg::Panel1MouseUp() { PanelDragging = false; }

void TFormMsg::btnOKClick() { Panel1->hide(); }

// Opens the session's download folder through OpenUrl.
void TFormMsg::btnDIROPENClick() {
    if (OpenUrl) OpenUrl(QUrl::fromLocalFile(QString::fromStdString(session_.DownFolder())));
}

void TFormMsg::ShowProgressPanel() {
    Panel1->show();
    Panel1->raise();
}

void TFormMsg::ShowProgress(const QString& fileName, qint64 doneBytes, qint64 totalBytes) {
    // The percentage is clamped to 0..100 whatever ProgressPercent returns.
    ProgressBar1->setValue(qBound(0, ProgressPercent(doneBytes, totalBytes), 100));
    Label1->setText(ProgressLine(fileName, doneBytes, totalBytes));
}

// File lines are kept back until the reports of the moment have been taken,
// then added to Memo2 in one go: a transfer of ten thousand tiny files then
// costs ten thousand strings, not ten thousand layouts, and a file that
// starts and ends within one batch of reports is drawn once, already ended.
int TFormMsg::AddFileLine(const QString& line) {
    pendingFileLines_.push_back(line);
    if (!fileLineTimer_.isActive()) fileLineTimer_.start();
    // Returns the number the line will have in Memo2: with 3 lines shown and none pending, the
    // first call returns 3 and the next 4. AppendToFileLine takes this number.
    return shownFileLines_ + int(pendingFileLines_.size()) - 1;
}

void TFormMsg::FlushFileLines() {
    // Stopping the timer also covers a direct call from ReceiveEnded while the timer is still
    // pending. The joined text becomes one block per line after the existing blocks, so block
    // numbers match the numbers AddFileLine gave out.
    fileLineTimer_.stop();
    if (pendingFileLines_.isEmpty()) return;
    Memo2->appendPlainText(pendingFileLines_.join(QLatin1Char('\n')));
    shownFileLines_ += int(pendingFileLines_.size());
    pendingFileLines_.clear();
}

// Numbering starts again at 0; numbers handed out before no longer refer to the same lines.
void TFormMsg::ClearFileLines() {
    fileLineTimer_.stop();
    pendingFileLines_.clear();
    shownFileLines_ = 0;
    Memo2->clear();
}

void TFormMsg::AppendToFileLine(int line, const QString& text) {
    // A line still pending is edited as a string; a number past the pending ones is ignored.
    if (line >= shownFileLines_) {
        const int pending = line - shownFileLines_;
        if (pending < pendingFileLines_.size()) pendingFileLines_[pending] += text;
        return;
    }
    const QTextBlock block = Memo2->document()->findBlockByNumber(line);
    // A block that no longer exists is ignored; for example Memo2 may have been cleared or
    // refilled by ShowBatch since the number was given out.
    if (!block.isValid()) return;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(text);
}

void TFormMsg::Notice(const QString& text, std::function<void()> closed) {
    // `closed` is passed through to ShowNotice with the text.
    ShowNotice(this, text, std::move(closed));
}

// --- attachments ---------------------------------------------------------------

void TFormMsg::RbButton1Click() {
    if (!ChooseFiles) return;
    const QStringList chosen = ChooseFiles(this);
    // An empty ChooseFiles does nothing.
    if (!chosen.isEmpty()) SetAttachments(chosen);  // cancel keeps what was chosen before
}

void TFormMsg::SetAttachments(const QStringList& paths) {
    // An empty list is ignored; otherwise the new list replaces the old one. Names come from the
    // cleaned path, so "/home/a/./b.txt" gives "b.txt", and the caption shows the count and the
    // names comma-joined.
    if (paths.isEmpty()) return;
    FilePaths = paths;
    FileNames.clear();
    for (const QString& path : paths) FileNames.append(QFileInfo(QDir::cleanPath(path)).fileName());
    RbPanel1->setCaption(
        QStringLiteral("  첨부파일(%1): %2").arg(FileNames.size()).arg(FileNames.join(u',')));
}

// --- sending -------------------------------------------------------------------

void TFormMsg::btnSendClick() {
    const QString text = RichEdit1->Text();
    // This first pass ends empty or too long texts and hands any several-peer send to
    // SendToSeveral; the second pass handles the single peer.
    switch (ChooseMemoRoute(text.toStdString(), !FileNames.isEmpty())) {
        case MemoRoute::Nothing:
            return;
        case MemoRoute::TooLong:
            Notice(QString::fromUtf8(kMemoTooLongText));
            return;
        case MemoRoute::Datagram:
        case MemoRoute::Transfer:
            if (ForSeveralPeers()) {
                SendToSeveral(text);
                return;
            }
            break;
    }
    switch (ChooseMemoRoute(text.toStdString(), !FileNames.isEmpty())) {
        case MemoRoute::Nothing:
        case MemoRoute::TooLong:
            return;
        case MemoRoute::Datagram:
            // A failed datagram reports the exception and leaves the window and text as they are;
            // a sent one clears the text and closes.
            try {
                session_.SendMemoDatagram(PeerAddress.toStdString(), text.toStdString());
            } catch (const std::exception& e) {
                Notice(QString::fromStdString(e.what()));
                return;
            }
            RichEdit1->clear();
            close();
            return;
        case MemoRoute::Transfer:
            StartTransfer(text);
            return;
    }
}

void TFormMsg::StartTransfer(const QString& text) {
    if (sending_) return;  // one send at a time; a second press does nothing
    sendNames_.clear();
    sendLines_.clear();
    // The session takes its own copies of the text and the list: choosing
    // other files during the send changes nothing of it. A window that
    // received files has their names but no paths and sends the text alone.
    OutgoingMemo* memo = session_.SendMemo(PeerAddress, text, FilePaths);
    sending_ = memo;
    connect(memo, &OutgoingMemo::connectFailed, this,
            [this](const QString& message) { Notice(message); });
    // Each file index gets its name and its line number. progress and fileSent look them up, and a
    // fileSent for an index that never started changes nothing.
    connect(memo, &OutgoingMemo::fileStarted, this, [this](int fileIndex, const QString& name) {
        ShowProgressPanel();
        sendNames_[fileIndex] = name;
        sendLines_[fileIndex] = AddFileLine(QStringLiteral("File '%1' sending ...").arg(name));
    });
    connect(memo, &OutgoingMemo::progress, this,
            [this](qint64 doneBytes, qint64 totalBytes, int fileIndex) {
                ShowProgress(sendNames_.value(fileIndex), doneBytes, totalBytes);
            });
    connect(memo, &OutgoingMemo::fileSent, this, [this](int fileIndex) {
        if (sendLines_.contains(fileIndex))
            AppendToFileLine(sendLines_.value(fileIndex), QStringLiteral(" ok"));
    });
    connect(memo, &OutgoingMemo::failed, this,
            [this](const QString& message, const QString& detail) {
                Notice(detail.isEmpty() ? message : message + QLatin1Char('\n') + detail);
            });
    // finished is routed to SendFinished, which releases sending_.
    connect(memo, &OutgoingMemo::finished, this, &TFormMsg::SendFinished);
}

void TFormMsg::SendFinished(OutgoingMemo::Result result) {
    // sending_ is cleared first so that closeEvent does not stop a send that has already ended.
    sending_ = nullptr;
    // Only a send that went through closes the window; otherwise the text
    // and the attachments stay for another try.
    if (result == OutgoingMemo::Result::Completed) close();
}

// --- several peers ---------------------------------------------------------------

void TFormMsg::SendToSeveral(const QString& text) {
    // Only ticked rows are sent, and batchRows_ records each one's row so that BatchFinished can
    // map result i back to peers_. Nothing ticked, or no batch from the session, does nothing.
    if (batch_ || sending_) return;  // one send at a time
    std::vector<PeerEntry> chosen;
    batchRows_.clear();
    for (int row = 0; row < Recipients->count(); ++row) {
        if (Recipients->item(row)->checkState() != Qt::Checked) continue;
        chosen.push_back(peers_[size_t(row)]);
        batchRows_.push_back(row);
    }
    if (chosen.empty()) return;
    // A received window sends its text alone, as for one peer.
    batch_ = session_.SendMemoToPeers(chosen, text, FilePaths);
    if (!batch_) return;
    ClearFileLines();
    ShowProgressPanel();
    ShowBatch();
    // A batch that already ended is handled at once; the signals are connected only otherwise.
    if (batch_->Finished()) {
        BatchFinished();
        return;
    }
    connect(batch_, &MemoBatch::recipientChanged, this, &TFormMsg::ShowBatch);
    connect(batch_, &MemoBatch::finished, this, &TFormMsg::BatchFinished);
}

// One line per peer in the progress panel: who, how far, and how it ended.
void TFormMsg::ShowBatch() {
    if (!batch_) return;
    QStringList lines;
    qint64 done = 0, total = 0;
    for (const MemoBatch::Recipient& r : batch_->Recipients()) {
        QString line = QStringLiteral("%1 (%2)").arg(r.nick, r.address);
        using State = MemoBatch::Recipient::State;
        // Kilobytes use integer division: 1536 bytes shows as 1K. The sums over all peers feed the
        // bar, under the label "N peers".
        if (r.totalBytes > 0)
            line += QStringLiteral(" %1K/%2K").arg(r.doneBytes / 1024).arg(r.totalBytes / 1024);
        switch (r.state) {
            case State::Waiting:
                line += QStringLiteral(" waiting");
                break;
            case State::Sending:
                line += QStringLiteral(" sending ...");
                break;
            case State::Sent:
                line += QStringLiteral(" ok");
                break;
            case State::Failed:
                line += QStringLiteral(" failed");
                if (!r.error.isEmpty()) line += QStringLiteral(": ") + r.error;
                break;
            case State::Stopped:
                line += QStringLiteral(" stopped");
                break;
        }
        lines << line;
        done += r.doneBytes;
        total += r.totalBytes;
    }
    // The old file lines are cleared so that numbers from AddFileLine cannot point into these
    // per-peer lines.
    ClearFileLines();
    Memo2->setPlainText(lines.join(QLatin1Char('\n')));
    ShowProgress(QStringLiteral("%1 peers").arg(lines.size()), done, total);
}

void TFormMsg::BatchFinished() {
    if (!batch_) return;
    ShowBatch();
    const auto& results = batch_->Recipients();
    // Peers that got it leave the list; the failed ones stay ticked for
    // another try, and the window stays until every peer has it.
    std::vector<PeerEntry> remaining;
    // Example: peers A, B, C with A and C ticked, A sent and C failed. Then batchRows_ = {0,2},
    // sent = {true,false,false}, and the remaining peers are B (unticked) and C (ticked).
    std::vector<bool> sent(peers_.size(), false);
    for (size_t i = 0; i < results.size() && i < batchRows_.size(); ++i)
        if (results[i].state == MemoBatch::Recipient::State::Sent)
            sent[size_t(batchRows_[i])] = true;
    // Failed peers were ticked for this send; peers left out keep their tick.
    std::vector<bool> remainingTicks;
    for (size_t i = 0; i < peers_.size(); ++i) {
        if (sent[i]) continue;
        remaining.push_back(peers_[i]);
        remainingTicks.push_back(Recipients->item(int(i))->checkState() == Qt::Checked);
    }
    // The count is read before batch_ is released; disconnecting stops late signals from reaching
    // this window.
    const int failed = batch_->FailedCount();
    disconnect(batch_, nullptr, this, nullptr);
    batch_ = nullptr;
    if (remaining.empty()) {
        RichEdit1->clear();
        close();
        return;
    }
    // One peer left: the window goes on as a window for one peer, whose
    // list is empty.
    SetRecipients(remaining);
    for (int row = 0; row < Recipients->count(); ++row)
        Recipients->item(row)->setCheckState(remainingTicks[size_t(row)] ? Qt::Checked
                                                                         : Qt::Unchecked);
    btnOK->show();  // the panel can be put away until the next try
    if (failed > 0)
        Notice(QStringLiteral("The memo did not reach %1 of the peers; they stay chosen for "
                              "another try.")
                   .arg(failed));
}

// --- receiving -----------------------------------------------------------------

void TFormMsg::Follow(InboxMemo* memo) {
    // received_ is kept for the failure reason and for release in the destructor; receiving_ keeps
    // a closed window alive while files still arrive.
    received_ = memo;
    receiving_ = !memo->Ended();
    // What arrived before the window opened, as it would have been shown.
    if (!memo->Text().isEmpty()) SetMemoText(memo->Text());
    for (const InboxMemo::File& file : memo->Files()) {
        // A file that failed at its start has its whole line already; a file that has finished is
        // replayed with its result.
        ReceivedFileStarted(file.index, file.storedName, file.startError);
        if (file.startError.isEmpty() && file.state != InboxMemo::File::State::Receiving)
            ReceivedFileFinished(file.index, file.state == InboxMemo::File::State::Stored,
                                 file.error);
    }
    if (memo->FilesNotListed() > 0)
        AddFileLine(QStringLiteral("... %1 more file(s) in the folder").arg(memo->FilesNotListed()));
    if (memo->HasProgress())
        ShowProgress(receivedNames_.value(memo->ProgressFileIndex()), memo->DoneBytes(),
                     memo->TotalBytes());
    // The window is shown even for a memo that has already ended, which is then finished at once
    // without connecting any signal.
    ShowMemo();
    if (memo->Ended()) {
        ReceiveEnded(memo->Outcome());
        return;
    }
    // Every text change shows the window again, which also brings it forward.
    connect(memo, &InboxMemo::textChanged, this, [this](const QString& text) {
        SetMemoText(text);
        ShowMemo();
    });
    connect(memo, &InboxMemo::fileStarted, this, [this](int index, const QString& name,
                                                        const QString& error) {
        // A new file shows the window only when it is hidden, so the window is not raised again
        // for each file.
        if (!isVisible()) ShowMemo();
        ReceivedFileStarted(index, name, error);
    });
    connect(memo, &InboxMemo::progress, this,
            [this](qint64 doneBytes, qint64 totalBytes, int fileIndex) {
                ShowProgress(receivedNames_.value(fileIndex), doneBytes, totalBytes);
            });
    connect(memo, &InboxMemo::fileFinished, this, &TFormMsg::ReceivedFileFinished);
    connect(memo, &InboxMemo::ended, this, &TFormMsg::ReceiveEnded);
}

void TFormMsg::ReceivedFileStarted(int fileIndex, const QString& storedName,
                                   const QString& error) {
    ShowProgressPanel();
    // FileNames grows with every stored name, so btnSendClick tells ChooseMemoRoute this window
    // has files even though FilePaths stays empty.
    FileNames.append(storedName);
    receivedNames_[fileIndex] = storedName;
    const QString line = QStringLiteral("File '%1' receiving ...").arg(storedName);
    if (!error.isEmpty()) {
        // Its end adds nothing: the line says already why it failed.
        AddFileLine(line + QStringLiteral(" failed: %1").arg(error));
        return;
    }
    // Only a file without a start error gets a recorded line, so ReceivedFileFinished ignores the
    // others.
    receivedLines_[fileIndex] = AddFileLine(line);
}

void TFormMsg::ReceivedFileFinished(int fileIndex, bool ok, const QString& error) {
    if (!receivedLines_.contains(fileIndex)) return;
    AppendToFileLine(receivedLines_.value(fileIndex),
                     ok ? QStringLiteral(" ok") : QStringLiteral(" failed: %1").arg(error));
}

void TFormMsg::ReceiveEnded(IncomingMemo::Outcome outcome) {
    receiving_ = false;
    // Pending lines are written at once, before the buttons appear.
    FlushFileLines();
    btnOK->show();
    btnDIROPEN->show();
    // The notice callbacks may run after the window is gone; QPointer turns them into no-ops then.
    QPointer<TFormMsg> self(this);
    // A window nobody sees and no transfer reports to any more goes.
    auto dropIfHidden = [self] {
        if (self && !self->isVisible() && !self->sending_) self->deleteLater();
    };
    // A broken transfer closes the window once its notice is closed. The other outcomes delete it
    // only if it is hidden and not sending, so a visible window stays until the user closes it.
    switch (outcome) {
        case IncomingMemo::Outcome::Broken:
            Notice(IncomingMemo::BrokenText(), [self] {
                if (self) self->close();
            });
            break;
        case IncomingMemo::Outcome::Refused:
            Notice(IncomingMemo::RefusedText(), dropIfHidden);
            break;
        case IncomingMemo::Outcome::TimedOut:
        case IncomingMemo::Outcome::Complete:
            dropIfHidden();
            break;
        case IncomingMemo::Outcome::Failed:
            // Receiving stopped on this side: the reason, not the peer's fault.
            Notice(received_ && !received_->FailureReason().isEmpty()
                       ? received_->FailureReason()
                       : IncomingMemo::BrokenText(),
                   dropIfHidden);
            break;
    }
}

// --- closing -------------------------------------------------------------------

void TFormMsg::closeEvent(QCloseEvent* event) {
    // Stopping Timer1 prevents a late stay-on-top change on a closed window.
    Timer1.stop();
    event->accept();  // hides the window
    // A batch or send is disconnected and stopped before the window is deleted, so its later
    // reports reach nothing here.
    if (batch_) {
        disconnect(batch_, nullptr, this, nullptr);
        batch_->Stop();
        batch_ = nullptr;
        deleteLater();
        return;
    }
    if (sending_) {
        // The send stops at its next piece; the session owns it and keeps
        // its outcome in the event list. Nothing here waits for it.
        disconnect(sending_, nullptr, this, nullptr);
        sending_->Stop();
        sending_ = nullptr;
        deleteLater();
        return;
    }
    // A transfer still arriving shows the window again at its next memo or
    // file, and drops it when it ends hidden; otherwise nothing holds the
    // window any more, and a closed window is gone for good.
    if (!receiving_) deleteLater();
}

}  // namespace tolvane
