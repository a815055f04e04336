// The main window's own logic, offscreen: choosing the chat partner in the
// peer list, the chat refusals, the tray's connections menu, the memo
// windows for received memos (datagrams and transfers) and their limit, and
// hiding versus exiting. Nothing leaves the machine: the session listens on
// 127.0.0.1, the test's datagrams and transfers come from addresses on the
// loopback network, and every datagram the session sends is captured
// instead.

#include "main/formmain.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>
#include <map>

#include "chooser/peerchooser.h"
#include "core/blockheader.h"
#include "history/historywindow.h"
#include "core/datagram.h"
#include "main/connectionsmenu.h"
#include "main/peergridview.h"
#include "memo/formmsg.h"
#include "memo/linktextedit.h"
#include "session/memoinbox.h"
#include "session/session.h"
#include "widgets/rbbutton.h"
#include "widgets/rbpanel.h"

using namespace tolvane;

namespace {

// A Clock that reports only what the test stores in `now`; nothing advances it, so a test that
// wants a peer to look older sets `now` back before that peer's login and restores it afterwards.
class FakeClock : public Clock {
public:
    LocalMillis Now() const override { return now; }
    // A fixed starting instant; the connections-menu test shifts it by 30 and 90 seconds to give
    // two peers different ages.
    LocalMillis now = 1'765'000'000'000;
};

// Passed to SetMemoStayOnTopMs in init, so the on-top phase of a received memo window ends well
// inside the 3000 ms the tests wait for it.
constexpr int kStayOnTopMs = 200;
// Mirrors the inbox's limit on open memo windows, so the flood tests can predict how many windows
// open and how many memos wait.
constexpr int kMaxOpen = MemoInbox::kMaxOpenMemos;

// One captured datagram together with the session's listening state at the moment it was sent; the
// exit test uses the two flags to prove the logout left after both servers stopped.
struct Sent {
    std::string address;
    int port;
    std::string bytes;
    bool udpOpen;       // the session still listened on UDP when this went out
    bool tcpListening;  // ... and on TCP
};

// Captures every datagram instead of sending it.
class CapturingTransport : public DatagramTransport {
public:
    // Records the datagram instead of sending it. The flags are read from the session's ports at
    // call time; with no session attached both are false.
    void SendDatagram(const std::string& address, int port, const std::string& bytes) override {
        // A closed socket has no port any more.
        sent.push_back({address, port, bytes, session && session->DatagramPort() != 0,
                        session && session->TransferPort() != 0});
    }
    // Always succeeds with a fixed host name, so the session never depends on the real machine's
    // name.
    bool ReadHostName(std::string& name) override {
        name = "testhost";
        return true;
    }
    std::vector<std::string> LocalAddresses() override { return {"127.0.0.1"}; }

    // Set in init right after the session is built and before Open, so datagrams sent while
    // opening already get correct flags.
    Session* session = nullptr;
    std::vector<Sent> sent;
};

// A control of a window, found by its name; a missing one ends the test run.
template <class T>
T* Control(const QObject* window, const char* name) {
    // findChild searches all descendants by objectName, so a control nested in panels is still
    // found.
    T* control = window->findChild<T*>(QString::fromLatin1(name));
    // qFatal aborts the whole run rather than failing one test, so callers never see a null
    // pointer.
    if (!control)
        qFatal("%s has no %s named %s", window->metaObject()->className(),
               T::staticMetaObject.className(), name);
    return control;
}

// The memo body as plain text, without formatting, so tests compare it against the text they sent.
QString TextOf(const TFormMsg* form) {
    return Control<LinkTextEdit>(form, "RichEdit1")->toPlainText();
}

// Built from pointer and explicit size, so bytes after an embedded zero are kept.
QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

// One file block of a transfer: header, name and content.
QByteArray FileBlock(int count, int index, qint64 total, const std::string& name,
                     const QByteArray& content) {
    // The header comes from MakeFileBlockStart with the content's size; the raw content follows it
    // directly.
    return Bytes(MakeFileBlockStart(count, index, total, name, content.size())) + content;
}

// Memo windows alive now, in any state.
int MemoWindowsAlive() {
    // Hidden or not yet deleted windows count too, since only the type is checked.
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) count += qobject_cast<TFormMsg*>(w) != nullptr;
    return count;
}

}  // namespace

// QtTest runs each private slot between init and cleanup, so every test gets a fresh session, form
// and peer sockets; only dir_ lives for the whole run, and init empties its DOWN folder.
class FormMainTest : public QObject {
    Q_OBJECT

private:
    // Holds the log file and the download folder for every test in the run.
    QTemporaryDir dir_;
    FakeClock clock_;
    CapturingTransport transport_;
    // Bound to transport_.sent; this works because transport_ is declared, and so constructed,
    // before this member.
    std::vector<Sent>& sent_ = transport_.sent;
    // The form holds a reference to the session, so cleanup must destroy form_ before session_.
    std::unique_ptr<Session> session_;
    std::unique_ptr<TFormMain> form_;
    // One socket per sending address, as each peer has its own.
    std::map<QString, std::unique_ptr<QUdpSocket>> peers_;

    // The download folder the session stores received files in; tests check and delete files
    // there.
    QString Down() const { return dir_.filePath("DOWN"); }

    // Delivers `bytes` as a datagram from `from` (an address on the loopback
    // network) to the session's UDP port, and returns once the session has
    // handled it: every datagram these tests send adds an event line or
    // changes the peer table.
    void Receive(const std::string& bytes, const QString& from) {
        // operator[] creates an empty entry on the first datagram from an address; later datagrams
        // from it reuse the same socket and source port.
        std::unique_ptr<QUdpSocket>& socket = peers_[from];
        if (!socket) {
            socket = std::make_unique<QUdpSocket>();
            // Binding to `from` with port 0 makes that loopback address the datagram's source,
            // which is how the session tells peers apart. QVERIFY2 returns from Receive on
            // failure, before anything is written.
            QVERIFY2(socket->bind(QHostAddress(from), 0), qPrintable(socket->errorString()));
        }
        // A local loop that waits until either session signal arrives; its context ties both
        // connections to the loop, so they end when it is destroyed.
        QEventLoop loop;
        bool handled = false;
        auto done = [&] {
            handled = true;
            loop.quit();
        };
        connect(session_.get(), &Session::eventLineAdded, &loop, done);
        connect(session_.get(), &Session::peersChanged, &loop, done);
        // A guard: if neither signal comes within 5 s the loop quits with handled still false, and
        // the check below fails.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        // The session reads the datagram only while the loop runs, so connecting first cannot miss
        // its signal.
        QCOMPARE(socket->writeDatagram(Bytes(bytes), QHostAddress::LocalHost,
                                       session_->DatagramPort()),
                 qint64(bytes.size()));
        loop.exec();
        QVERIFY2(handled, "the session did not handle the datagram");
    }
    // A login ack carrying `nick` puts that peer, at address `from`, into the peer table.
    void Login(const char* nick, const QString& from) { Receive(MakeLoginAck(nick), from); }

    // A peer's transfer: connects to the session's transfer port, writes
    // `bytes` and closes.
    void SendTransfer(const QByteArray& bytes) {
        // Closing right after write could drop bytes still queued, so the loop waits until every
        // byte has left before disconnecting.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, session_->TransferPort());
        QVERIFY(socket.waitForConnected(3000));
        socket.write(bytes);
        while (socket.bytesToWrite() > 0) QVERIFY(socket.waitForBytesWritten(3000));
        socket.disconnectFromHost();
    }
    // Open plus waiting memos; the transfer test polls this to know each memo has arrived before
    // sending the next.
    int InboxMemos() const {
        return session_->Inbox().OpenCount() + int(session_->Inbox().WaitingCount());
    }

    // These accessors find controls by objectName, so renaming one in the form breaks the tests
    // with a fatal message.
    PeerGridView* Grid() const { return Control<PeerGridView>(form_.get(), "StringGrid1"); }
    QLineEdit* ChatLine() const { return Control<QLineEdit>(form_.get(), "Edit1"); }
    QMenu* ConnectionsMenu() const { return Control<QMenu>(form_.get(), "PopupMenu2"); }
    RbPanel* TitleBar() const { return Control<RbPanel>(form_.get(), "RbPanel1"); }
    // Rows sit kRowHeight+1 pixels apart and 12 pixels into a row lands inside it; for row 2 the
    // click is at y = 2*(kRowHeight+1)+12.
    void ClickRow(int row) {
        QTest::mouseClick(Grid(), Qt::LeftButton, {},
                          QPoint(50, row * (PeerGridView::kRowHeight + 1) + 12));
    }
    // Reads the nickname column of the session's table, which the grid shows, so a row number can
    // be checked against the sorted order.
    QString Nick(int row) const {
        return QString::fromStdString(session_->Peers().Cell(kNickColumn, row));
    }
    // Flushes first so every line the session has added is in the list widget; an empty list gives
    // an empty string.
    QString LastListLine() const {
        form_->FlushEventList();
        auto* list = Control<QListWidget>(form_.get(), "ListBox1");
        return list->count() ? list->item(list->count() - 1)->text() : QString();
    }
    // What a received memo window shows, for comparing two windows.
    static QStringList Shown(TFormMsg* form) {
        auto visible = [form](const char* name) {
            return QString("%1 %2").arg(name).arg(Control<QWidget>(form, name)->isVisible());
        };
        return {form->windowTitle(),
                TextOf(form),
                Control<QPlainTextEdit>(form, "Memo2")->toPlainText(),
                Control<QLabel>(form, "Label1")->text(),
                QString::number(Control<QProgressBar>(form, "ProgressBar1")->value()),
                visible("Panel1"),
                visible("btnOK"),
                visible("btnDIROPEN"),
                form->FileNames.join('|')};
    }

private slots:
    // Port 0 lets the system pick free ports, so tests neither collide nor need fixed ones; the
    // session listens only on loopback and writes its log and files into the temporary directory.
    void init() {
        sent_.clear();
        QDir(Down()).removeRecursively();
        SessionOptions options;
        options.udpPort = 0;
        options.tcpPort = 0;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        options.logFilePath = dir_.filePath("LOG.TXT").toStdString();
        options.downFolder = Down().toStdString();
        options.clock = &clock_;
        options.transport = &transport_;
        session_ = std::make_unique<Session>(options);
        transport_.session = session_.get();
        // Opened before the form is built, so the form starts with a listening session.
        session_->Open();
        form_ = std::make_unique<TFormMain>(*session_);
        // Shortens the stay-on-top phase of received memo windows for the timing checks.
        form_->SetMemoStayOnTopMs(kStayOnTopMs);
    }
    // peers_ is cleared too, so the next test binds fresh sockets to its addresses.
    void cleanup() {
        form_.reset();
        session_.reset();
        peers_.clear();
    }

    // FormCreate alone shows the welcome line in both the list and status panel 2, starts no
    // announce timer and sends nothing.
    void startsHiddenWithWelcomeAndNoDatagram() {
        QVERIFY(!form_->isVisible());
        // Start-up: the welcome line, no status text and no datagram until the user logs in.
        form_->FormCreate();  // no stored nickname in the test's private settings
        QVERIFY(LastListLine().endsWith("] Welcome Tolvane"));
        QVERIFY(form_->StatusPanelText(2).endsWith("Welcome Tolvane"));
        QVERIFY(Control<QLabel>(form_.get(), "StatusPanel2")->text().endsWith("Welcome Tolvane"));
        QVERIFY(form_->StatusPanelText(0).isEmpty());
        QVERIFY(!session_->AnnounceTimerActive());
        QVERIFY(sent_.empty());
    }

    void clickingTitleRowChoosesNoPartnerAndChatIsRefused() {
        form_->SetNickName("me");
        form_->ButtonLoginClick();
        Login("bee", "127.0.0.2");
        // Row 0 holds the column titles; choosing it puts the title text into status panel 1
        // instead of a nickname.
        ClickRow(0);
        QCOMPARE(form_->SelectedRow(), 0);
        QCOMPARE(form_->StatusPanelText(1), QString("별명"));
        QCOMPARE(Grid()->HighlightedRow(), 0);  // row 0 is always drawn as titles

        sent_.clear();
        // A chat line with no real partner is refused in the event list only; the typed text stays
        // and nothing is sent.
        ChatLine()->setText("hello");
        form_->Button1Click();
        QVERIFY(LastListLine().endsWith("! 좌측창에서 대화상대를 먼저 정해야 합니다."));
        QCOMPARE(ChatLine()->text(), QString("hello"));
        QVERIFY(!form_->StatusPanelText(2).contains("좌측창"));
        QVERIFY(sent_.empty());
    }

    // Without a nickname the chat is refused even though a real partner is chosen; the nickname
    // refusal comes before any other.
    void chatWithoutNicknameIsRefusedFirst() {
        Login("bee", "127.0.0.2");
        ClickRow(1);
        ChatLine()->setText("hello");
        QTest::keyClick(ChatLine(), Qt::Key_Return);
        QVERIFY(LastListLine().endsWith("! 먼저 Config메뉴에서 별명을 지으세요."));
        QCOMPARE(ChatLine()->text(), QString("hello"));
        QVERIFY(sent_.empty());
    }

    // Sending goes to the partner's address on port 8123, not to the random port the test socket
    // was bound to; the line is cleared and echoed into the list.
    void chatLineGoesToTheChosenPartner() {
        form_->SetNickName("me");
        form_->ButtonLoginClick();
        Login("bee", "127.0.0.2");
        ClickRow(1);
        sent_.clear();

        // An empty line sends nothing and adds no refusal.
        QTest::keyClick(ChatLine(), Qt::Key_Return);  // empty: nothing at all
        QVERIFY(sent_.empty());

        ChatLine()->setText("hi bee");
        QTest::keyClick(ChatLine(), Qt::Key_Return);
        QCOMPARE(sent_.size(), size_t(1));
        QCOMPARE(sent_[0].address, std::string("127.0.0.2"));
        QCOMPARE(sent_[0].port, 8123);
        QCOMPARE(sent_[0].bytes, MakeChat("hi bee"));
        QVERIFY(ChatLine()->text().isEmpty());
        QVERIFY(LastListLine().endsWith("C>[me]: hi bee"));

        // The send button does the same as the Return key.
        ChatLine()->setText("and again");
        QTest::mouseClick(Control<RbButton>(form_.get(), "RbButton2"), Qt::LeftButton);
        QCOMPARE(sent_.size(), size_t(2));
        QCOMPARE(sent_[1].bytes, MakeChat("and again"));
    }

    // The table is sorted by nickname and the choice follows the nickname: with ant, bee, cat in
    // rows 1 to 3, cat moves from row 2 to row 3 and the selection with it.
    void partnerIsFoundAgainAfterResort() {
        Login("bee", "127.0.0.2");
        Login("cat", "127.0.0.3");
        ClickRow(2);
        QCOMPARE(form_->StatusPanelText(1), QString("cat"));
        QCOMPARE(Control<QLabel>(form_.get(), "StatusPanel1")->text(), QString("cat"));
        Login("ant", "127.0.0.4");  // sorts into row 1
        QCOMPARE(Nick(3), QString("cat"));
        QCOMPARE(form_->SelectedRow(), 3);
        QCOMPARE(Grid()->HighlightedRow(), 3);
    }

    // After bee logs out the selection keeps its number, 2, so the highlight falls on dog while
    // the status panel still names cat; the next table update looks cat up again and moves the
    // selection to row 1.
    void logoutBelowPartnerShiftsTheHighlightUntilNextLogin() {
        Login("bee", "127.0.0.2");
        Login("cat", "127.0.0.3");
        Login("dog", "127.0.0.5");
        ClickRow(2);
        Receive(MakeLogout("bee"), "127.0.0.2");
        // cat moved to row 1, dog to row 2: the number stays, so dog is lit.
        QCOMPARE(form_->SelectedRow(), 2);
        QCOMPARE(Nick(2), QString("dog"));
        QCOMPARE(form_->StatusPanelText(1), QString("cat"));
        Login("dog", "127.0.0.5");  // any presence update finds cat again
        QCOMPARE(form_->SelectedRow(), 1);
        QCOMPARE(Nick(1), QString("cat"));
    }

    // Here cat was in the last row, so when the table shrinks the selection moves up to the new
    // last row, 1, which is cat.
    void logoutUnderTheCursorMovesItToTheLastRow() {
        Login("bee", "127.0.0.2");
        Login("cat", "127.0.0.3");
        ClickRow(2);
        Receive(MakeLogout("bee"), "127.0.0.2");
        QCOMPARE(form_->SelectedRow(), 1);
        QCOMPARE(form_->StatusPanelText(1), QString("cat"));
        QCOMPARE(Grid()->HighlightedRow(), 1);
    }

    // The tray's trigger builds the connections menu: a title with the peer count, then one entry
    // per peer with an address, in table order; a peer last heard 90 s ago is disabled, one heard
    // 30 s ago is not.
    void connectionsMenuListsPeersInTableOrder() {
        form_->TrayIconMessage(QSystemTrayIcon::Trigger);
        QCOMPARE(ConnectionsMenu()->actions().size(), 1);
        QCOMPARE(ConnectionsMenu()->actions()[0]->text(), QString("- Connections (0) -"));
        // The trigger pops the menu up, so it is hidden before the next step.
        ConnectionsMenu()->hide();

        // Table order is by nickname, so "new" comes before "old" although it logged in later.
        LocalMillis now = clock_.now;
        clock_.now = now - 90'000;
        Login("old", "127.0.0.9");
        clock_.now = now - 30'000;
        Login("new", "127.0.0.8");
        clock_.now = now;

        form_->TrayIconMessage(QSystemTrayIcon::Trigger);
        QList<QAction*> items = ConnectionsMenu()->actions();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0]->text(), QString("- Connections (2) -"));
        QVERIFY(items[0]->isEnabled());
        QCOMPARE(items[1]->text(), QString("new"));
        QVERIFY(items[1]->isEnabled());
        QCOMPARE(items[2]->text(), QString("old"));
        QVERIFY(!items[2]->isEnabled());
        ConnectionsMenu()->hide();

        // A click on a peer opens a memo window addressed to it.
        items[1]->trigger();
        QCOMPARE(form_->MemoForms().size(), size_t(1));
        QCOMPARE(form_->MemoForms()[0]->PeerName, QString("new"));
        QCOMPARE(form_->MemoForms()[0]->PeerAddress, QString("127.0.0.8"));
        QVERIFY(!form_->MemoForms()[0]->ReceivedMemo);

        // A row without an address is no connection (the session never
        // makes one; the menu is built from the table alone).
        PeerGrid grid;
        grid.AppendRow("new", "127.0.0.8", DayNumberText(now - 30'000));
        grid.AppendRow("nowhere", "", DayNumberText(now));
        QMenu menu;
        BuildConnectionsMenu(menu, grid, now, [](int) {});
        QCOMPARE(menu.actions().size(), 2);
        QCOMPARE(menu.actions()[0]->text(), QString("- Connections (1) -"));
        QCOMPARE(menu.actions()[1]->text(), QString("new"));
    }

    // Each arriving memo is announced once as an InboxMemo; QPointer shows when it is deleted.
    // Closing its window deletes the window and then the memo, and the open count drops back to 0.
    void aReceivedMemoIsHandedToOneWindowThatGivesItBack() {
        std::vector<QPointer<InboxMemo>> arrived;
        connect(session_.get(), &Session::memoArrived, this,
                [&](InboxMemo* memo) { arrived.emplace_back(memo); });
        Login("bee", "127.0.0.2");
        Receive(MakeMemo("hello"), "127.0.0.2");
        QCOMPARE(arrived.size(), size_t(1));
        QVERIFY(arrived[0]);
        QCOMPARE(arrived[0]->PeerName(), QString("bee"));
        QCOMPARE(arrived[0]->PeerAddress(), QString("127.0.0.2"));
        QCOMPARE(arrived[0]->Text(), QString("hello"));
        QVERIFY(arrived[0]->Ended());
        QCOMPARE(session_->Inbox().OpenCount(), 1);

        QCOMPARE(form_->MemoForms().size(), size_t(1));
        QPointer<TFormMsg> window = form_->MemoForms()[0];
        QVERIFY(window->ReceivedMemo);
        QVERIFY(window->isVisible());
        QCOMPARE(TextOf(window), QString("hello"));

        // Closed, the window is gone and hands the memo back.
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(arrived[0].isNull(), 2000);
        QCOMPARE(session_->Inbox().OpenCount(), 0);
        QVERIFY(form_->MemoForms().empty());
    }

    // A known sender's window is titled with nickname and address and offers a reply; it starts on
    // top and drops the hint after kStayOnTopMs while staying visible.
    void receivedMemoOpensAWindowUnderTheSendersName() {
        Login("bee", "127.0.0.2");
        Receive(MakeMemo("line one\nline two"), "127.0.0.2");
        QCOMPARE(form_->MemoForms().size(), size_t(1));
        TFormMsg* known = form_->MemoForms()[0];
        QVERIFY(known->isVisible());
        QCOMPARE(known->windowTitle(), QString("bee - 127.0.0.2"));
        QCOMPARE(TextOf(known), QString("line one\nline two"));
        QCOMPARE(Control<RbButton>(known, "btnSend")->text(), QString("REPLY"));

        // Above every other window for about a second, then an ordinary one,
        // shown all along.
        QVERIFY(known->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
        QTRY_VERIFY_WITH_TIMEOUT(!(known->windowHandle()->flags() & Qt::WindowStaysOnTopHint),
                                 3000);
        QVERIFY(known->isVisible());

        // A memo from an unknown address; once its own time on top is over
        // too, the first window has not come back on top either.
        Receive(MakeMemo("who?"), "127.0.0.77");
        QCOMPARE(form_->MemoForms().size(), size_t(2));
        TFormMsg* unknown = form_->MemoForms()[1];
        QCOMPARE(unknown->windowTitle(), QString("무명 - 127.0.0.77"));
        QVERIFY(unknown->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
        QTRY_VERIFY_WITH_TIMEOUT(!(unknown->windowHandle()->flags() & Qt::WindowStaysOnTopHint),
                                 3000);
        QVERIFY(!(known->windowHandle()->flags() & Qt::WindowStaysOnTopHint));
        QVERIFY(known->isVisible());
    }

    // With 500 memos, the first kMaxOpen open windows and the other 500-kMaxOpen wait; every memo
    // is logged on arrival whether or not it got a window.
    void aMemoFloodOpensOnlySoManyWindowsAndQueuesTheRest() {
        Login("bee", "127.0.0.2");
        constexpr int kMemos = 500;
        for (int i = 0; i < kMemos; ++i)
            Receive(MakeMemo("memo " + std::to_string(i)), "127.0.0.2");
        QCOMPARE(int(form_->MemoForms().size()), kMaxOpen);
        QCOMPARE(session_->Inbox().OpenCount(), kMaxOpen);
        QCOMPARE(int(session_->Inbox().WaitingCount()), kMemos - kMaxOpen);
        QVERIFY(LastListLine().endsWith("M<[bee]: memo 499"));  // logged at arrival

        // Closing a window opens the oldest waiting memo, nothing is lost.
        TFormMsg* first = form_->MemoForms().front();
        QCOMPARE(TextOf(first), QString("memo 0"));
        first->close();
        QTRY_COMPARE_WITH_TIMEOUT(int(session_->Inbox().WaitingCount()), kMemos - kMaxOpen - 1,
                                  2000);
        QCOMPARE(int(form_->MemoForms().size()), kMaxOpen);
        QCOMPARE(session_->Inbox().OpenCount(), kMaxOpen);
        QCOMPARE(TextOf(form_->MemoForms().back()), QString("memo %1").arg(kMaxOpen));
        QVERIFY(form_->MemoForms().back()->isVisible());
    }

    // Each memo is 60,000 characters, counted as 120,000 bytes in UTF-16. After kMaxOpen memos
    // open windows, memos wait until the next would pass kMaxWaitingBytes, so the waiting count is
    // kMaxWaitingBytes / 120,000, rounded down.
    void theMemoQueueIsBoundedInBytes() {
        Login("bee", "127.0.0.2");
        const std::string big(60'000, 'm');  // about the largest a datagram holds
        for (int i = 0; i < 400; ++i) Receive(MakeMemo(big), "127.0.0.2");
        const qsizetype perMemo = qsizetype(big.size()) * 2;  // UTF-16
        QCOMPARE(int(session_->Inbox().WaitingCount()),
                 int(MemoInbox::kMaxWaitingBytes / perMemo));
        QVERIFY(session_->Inbox().WaitingBytes() <= MemoInbox::kMaxWaitingBytes);
        // A memo over the byte limit gets no window and no place in the queue; only its list line
        // and this notice remain.
        QVERIFY(
            LastListLine().endsWith("! Too many memos waiting: the memo from bee is in "
                                    "the list only"));
        // Every memo still has its record in the event list.
        int records = 0;
        for (const std::string& line : session_->EventLines())
            records += line.find("M<[bee]: mmm") != std::string::npos;
        QVERIFY(records > 0);
    }

    void memosOverTransfersShareTheWindowLimit() {
        // One short memo block per connection; each is in the inbox before
        // the next one comes, so they wait in sending order.
        constexpr int kMemos = kMaxOpen + 5;
        for (int i = 0; i < kMemos; ++i) {
            SendTransfer(Bytes(MakeMemoBlock("tcp memo " + std::to_string(i))));
            QTRY_COMPARE_WITH_TIMEOUT(InboxMemos(), i + 1, 5000);
        }
        QCOMPARE(int(form_->MemoForms().size()), kMaxOpen);
        QCOMPARE(session_->Inbox().OpenCount(), kMaxOpen);
        QCOMPARE(int(session_->Inbox().WaitingCount()), kMemos - kMaxOpen);
        for (int i = 0; i < kMaxOpen; ++i) {
            QCOMPARE(TextOf(form_->MemoForms()[size_t(i)]), QString("tcp memo %1").arg(i));
            QCOMPARE(form_->MemoForms()[size_t(i)]->windowTitle(), QString("무명 - 127.0.0.1"));
        }

        // Closing a window opens the oldest waiting one, showing its text.
        form_->MemoForms().front()->close();
        QTRY_COMPARE_WITH_TIMEOUT(int(session_->Inbox().WaitingCount()), kMemos - kMaxOpen - 1,
                                  2000);
        QCOMPARE(int(form_->MemoForms().size()), kMaxOpen);
        TFormMsg* next = form_->MemoForms().back();
        QVERIFY(next->isVisible());
        QVERIFY(next->ReceivedMemo);
        QCOMPARE(TextOf(next), QString("tcp memo %1").arg(kMaxOpen));
    }

    // total counts, for each file block, 32, the 5 characters of its name and its content: 32+5+11
    // + 32+5+5000 = 5085.
    void aTransferWhoseWindowOpensLateShowsWhatItBrought() {
        const QByteArray a("first file\n"), b(5000, 'b');
        const qint64 total = 32 + 5 + a.size() + 32 + 5 + b.size();
        const QByteArray transfer = Bytes(MakeMemoBlock("with files")) +
                                    FileBlock(2, 1, total, "a.txt", a) +
                                    FileBlock(2, 2, total, "b.bin", b);

        // Seen by a window open all along.
        SendTransfer(transfer);
        // The window opens with the memo block, before the files arrive; the OK button appears
        // once the transfer has ended, so its visibility is awaited before comparing.
        QTRY_COMPARE_WITH_TIMEOUT(int(form_->MemoForms().size()), 1, 5000);
        QPointer<TFormMsg> live = form_->MemoForms()[0];
        QTRY_VERIFY_WITH_TIMEOUT(Control<QWidget>(live, "btnOK")->isVisible(), 5000);
        const QStringList shownLive = Shown(live);
        QCOMPARE(TextOf(live), QString("with files"));
        QCOMPARE(Control<QPlainTextEdit>(live, "Memo2")->toPlainText(),
                 QString("File 'a.txt' receiving ... ok\nFile 'b.bin' receiving ... ok"));
        QCOMPARE(Control<QProgressBar>(live, "ProgressBar1")->value(), 100);
        // Closing deletes the window; the two files are then removed from the download folder.
        live->close();
        QTRY_VERIFY_WITH_TIMEOUT(live.isNull(), 2000);
        // Stored again under the same names.
        QVERIFY(QFile::remove(Down() + "/a.txt") && QFile::remove(Down() + "/b.bin"));

        // The same transfer while every window is taken: it waits, and it
        // has ended before its window opens.
        for (int i = 0; i < kMaxOpen; ++i) Receive(MakeMemo("taken"), "127.0.0.2");
        SendTransfer(transfer);
        QTRY_COMPARE_WITH_TIMEOUT(int(session_->Inbox().WaitingCount()), 1, 5000);
        // Finds the waiting transfer's memo by its text among the inbox's children; false until it
        // exists.
        auto ended = [this] {
            for (InboxMemo* memo : session_->Inbox().findChildren<InboxMemo*>())
                if (memo->Text() == "with files") return memo->Ended();
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 5000);
        // The second file is complete on disk before its window opens.
        QCOMPARE(QFile(Down() + "/b.bin").size(), b.size());

        // Freeing a window opens the waiting transfer, which must show exactly what the live
        // window showed: text, file log, progress, buttons and file names.
        form_->MemoForms().front()->close();
        QTRY_COMPARE_WITH_TIMEOUT(int(session_->Inbox().WaitingCount()), 0, 2000);
        TFormMsg* late = form_->MemoForms().back();
        QVERIFY(late->isVisible());
        QCOMPARE(Shown(late), shownLive);
    }

    // `before` counts memo windows still alive from earlier tests, so only this test's windows are
    // compared.
    void closingTheMainWindowOpensNoWaitingMemo() {
        const int before = MemoWindowsAlive();
        for (int i = 0; i < kMaxOpen + 2; ++i)
            Receive(MakeMemo("memo " + std::to_string(i)), "127.0.0.2");
        QCOMPARE(int(session_->Inbox().WaitingCount()), 2);
        QCOMPARE(MemoWindowsAlive(), before + kMaxOpen);
        // Its windows go with it; the memos that waited get none.
        form_.reset();
        // Delivers pending deleteLater deletions at once, so the count reflects them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(MemoWindowsAlive(), before);
    }

    // The notifier is replaced by a recorder. A chat line reaching the hidden window is notified;
    // one starting with '!' shows the window instead; once it is visible nothing is notified.
    void hiddenWindowNotifiesChatLinesAndWaitingMemos() {
        QStringList shown;
        form_->notifier = [&](const QString& title, const QString& text) {
            shown << title + ": " + text;
        };
        Login("bee", "127.0.0.2");
        Receive(MakeChat("first line"), "127.0.0.2");
        Receive(MakeChat("!urgent"), "127.0.0.2");  // brings the window up instead
        QCOMPARE(shown, QStringList{"bee: first line"});
        QVERIFY(form_->isVisible());
        Receive(MakeChat("while shown"), "127.0.0.2");
        QCOMPARE(shown.size(), 1);  // a visible window needs no notification

        // Hides the window again; a notification click brings it back, and it is hidden once more
        // for the memo part.
        form_->ImageCloseClick();
        form_->NotificationClicked();
        QVERIFY(form_->isVisible() && !form_->isMinimized());  // the click brought it up
        form_->ImageCloseClick();

        // A memo whose window opens is seen; one that must wait is announced.
        for (int i = 0; i < kMaxOpen; ++i)
            Receive(MakeMemo("memo " + std::to_string(i)), "127.0.0.2");
        QCOMPARE(shown.size(), 1);
        Receive(MakeMemo("waiting\nsecond line"), "127.0.0.2");
        QCOMPARE(shown.last(), QString("bee: waiting"));
        QCOMPARE(int(session_->Inbox().WaitingCount()), 1);
        // The click opens the waiting memo even beyond the window limit, so kMaxOpen+1 are open.
        form_->NotificationClicked();  // opens the waiting memo at once
        QCOMPARE(int(session_->Inbox().WaitingCount()), 0);
        QCOMPARE(session_->Inbox().OpenCount(), kMaxOpen + 1);
        QCOMPARE(TextOf(form_->MemoForms().back()), QString("waiting\nsecond line"));

        // With notifications turned off, a chat to the hidden window adds nothing.
        session_->SetNotifyEnabled(false);
        Receive(MakeChat("quiet"), "127.0.0.2");
        QCOMPARE(shown.size(), 2);
    }

    // Each button drags the window by exactly the mouse offset, even far off screen, without
    // opening the command menu.
    void titleBarDragsTheWindowWithAnyButton() {
        form_->ChattingClick();
        RbPanel* bar = TitleBar();
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
            QPoint start = form_->pos();
            QPoint grab(100, 10);
            QPoint globalGrab = bar->mapToGlobal(grab);
            // Events are sent directly to the bar; a move carries no single button, but the
            // pressed one stays in `buttons`.
            auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
                QMouseEvent event(type, bar->mapFromGlobal(global), global,
                                  type == QEvent::MouseMove ? Qt::NoButton : button, buttons,
                                  Qt::NoModifier);
                QCoreApplication::sendEvent(bar, &event);
            };
            send(QEvent::MouseButtonPress, globalGrab, button);
            send(QEvent::MouseMove, globalGrab + QPoint(-5000, 40), button);  // far off screen
            send(QEvent::MouseButtonRelease, globalGrab + QPoint(-5000, 40), Qt::NoButton);
            QCOMPARE(form_->pos(), start + QPoint(-5000, 40));
            QVERIFY(!form_->CommandMenu()->isVisible());  // a drag is no click
        }
    }

    // A right click without movement opens the command menu, named PopupMenu1, with its five
    // entries in this order.
    void rightClickOnTheTitleBarOpensTheCommandMenu() {
        form_->ChattingClick();
        QTest::mouseClick(TitleBar(), Qt::RightButton, {}, QPoint(100, 10));
        QMenu* menu = form_->CommandMenu();
        QCOMPARE(menu, Control<QMenu>(form_.get(), "PopupMenu1"));
        QVERIFY(menu->isVisible());
        QStringList texts;
        for (QAction* action : menu->actions()) texts << action->text();
        QCOMPARE(texts, QStringList({"Chatting", "Send memo…", "History", "Config", "Exit"}));
        menu->hide();
    }

    // Zero-padded names sort in login order, so peer00 to peer19 fill rows 1 to 20; twenty Down
    // presses from row 0 move the cursor to row 20, and the grid scrolls to show it.
    void rowsBelowTheGridComeIntoViewWithTheCursor() {
        for (int i = 0; i < 20; ++i)
            Login(QString("peer%1").arg(i, 2, 10, QChar('0')).toUtf8().constData(),
                  QString("127.0.1.%1").arg(i + 1));
        QCOMPARE(Grid()->TopRow(), 0);
        Grid()->setFocus();
        for (int i = 0; i < 20; ++i) QTest::keyClick(Grid(), Qt::Key_Down);
        QCOMPARE(session_->Peers().CursorRow(), 20);
        QVERIFY(Grid()->TopRow() > 0);
        QCOMPARE(form_->SelectedRow(), 20);
        QCOMPARE(form_->StatusPanelText(1), QString("peer19"));
    }

    // A double click on row 1 opens an outgoing memo window for that peer.
    void doubleClickOnAPeerOpensAMemoWindow() {
        Login("bee", "127.0.0.2");
        QTest::mouseDClick(Grid(), Qt::LeftButton, {},
                           QPoint(50, 1 * (PeerGridView::kRowHeight + 1) + 12));
        QCOMPARE(form_->MemoForms().size(), size_t(1));
        QCOMPARE(form_->MemoForms()[0]->PeerName, QString("bee"));
        QCOMPARE(form_->MemoForms()[0]->PeerAddress, QString("127.0.0.2"));
    }

    // Both the close and the minimise image only hide or minimise the window: closed is never
    // emitted and the session stays open.
    void hidingNeverEndsTheProgram() {
        // What a person would see: the window goes away (hidden, or
        // minimised without a tray), it is never closed, and the program
        // still answers on the network.
        QSignalSpy closed(form_.get(), &TFormMain::closed);
        for (const char* image : {"ImageClose", "ImageMinimize"}) {
            form_->ChattingClick();
            QVERIFY(form_->isVisible());
            QTest::mouseClick(Control<QWidget>(form_.get(), image), Qt::LeftButton);
            QCoreApplication::processEvents();
            QVERIFY(form_->isHidden() || form_->isMinimized());
            QCOMPARE(closed.count(), 0);
            QVERIFY(session_->IsOpen());
        }
        // After logging in while hidden, a login request is answered with one ack carrying this
        // nickname.
        form_->SetNickName("me");
        form_->ButtonLoginClick();
        sent_.clear();
        Receive(MakeLoginRequest("bee"), "127.0.0.2");
        QCOMPARE(sent_.size(), size_t(1));  // the hidden program still answers
        QCOMPARE(sent_[0].bytes, MakeLoginAck("me"));
    }

    void exitBroadcastsOneLogoutAfterTheServerStopped() {
        form_->SetNickName("me");
        form_->ButtonLoginClick();
        Receive(MakeLoginRequest("me"), "127.0.0.1");  // own echo: the tick runs
        QVERIFY(session_->AnnounceTimerActive());
        QVERIFY(sent_.back().udpOpen && sent_.back().tcpListening);
        sent_.clear();
        QSignalSpy closed(form_.get(), &TFormMain::closed);
        form_->ExitClick();
        QCOMPARE(sent_.size(), size_t(1));
        QCOMPARE(sent_[0].address, std::string("255.255.255.255"));
        QCOMPARE(sent_[0].port, 8123);
        QCOMPARE(sent_[0].bytes, MakeLogout("me"));
        // The logout went out after both servers had stopped, so this copy
        // does not hear its own goodbye.
        QVERIFY(!sent_[0].udpOpen);
        QVERIFY(!sent_[0].tcpListening);
        QVERIFY(!session_->AnnounceTimerActive());
        QCOMPARE(closed.count(), 1);
    }

    // --- several peers, the chooser and the history ---------------------------

    // Memo windows that appeared since `before`.
    static std::vector<TFormMsg*> NewMemoWindows(const std::vector<TFormMsg*>& before,
                                                 const std::vector<TFormMsg*>& now) {
        std::vector<TFormMsg*> added;
        for (TFormMsg* f : now)
            if (std::find(before.begin(), before.end(), f) == before.end()) added.push_back(f);
        return added;
    }

    // A Ctrl-click adds row 3 to row 1, and Return opens one window for both peers, titled with
    // their names.
    void severalPeersChosenInThePeerListShareOneMemoWindow() {
        form_->ChattingClick();
        Login("amy", "127.0.0.2");
        Login("bob", "127.0.0.3");
        Login("cat", "127.0.0.4");
        ClickRow(1);
        QTest::mouseClick(Grid(), Qt::LeftButton, Qt::ControlModifier,
                          QPoint(50, 3 * (PeerGridView::kRowHeight + 1) + 12));
        QCOMPARE(Grid()->ChosenRows(), std::vector<int>({1, 3}));
        auto before = form_->MemoForms();
        QTest::keyClick(Grid(), Qt::Key_Return);
        auto added = NewMemoWindows(before, form_->MemoForms());
        QCOMPARE(added.size(), size_t(1));
        QVERIFY(added[0]->ForSeveralPeers());
        QCOMPARE(added[0]->windowTitle(), QString("amy, cat"));

        // Ctrl+A takes every peer; a plain click goes back to one.
        QTest::keyClick(Grid(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(Grid()->ChosenRows(), std::vector<int>({1, 2, 3}));
        ClickRow(2);
        QCOMPARE(Grid()->ChosenRows(), std::vector<int>({2}));
        before = form_->MemoForms();
        QTest::keyClick(Grid(), Qt::Key_Return);
        added = NewMemoWindows(before, form_->MemoForms());
        QCOMPARE(added.size(), size_t(1));
        QVERIFY(!added[0]->ForSeveralPeers());
        QCOMPARE(added[0]->windowTitle(), QString("bob - 127.0.0.3"));
    }

    // One peer gets the usual "name - address" title; two or three are named; four or more are
    // counted.
    void captionNamesSeveralPeers_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("caption");
        QTest::newRow("one") << 1 << "p1 - 127.0.0.11";
        QTest::newRow("two") << 2 << "p1, p2";
        QTest::newRow("three") << 3 << "p1, p2, p3";
        QTest::newRow("four") << 4 << "4 peers";
        QTest::newRow("twelve") << 12 << "12 peers";
    }
    // OpenMemoTo with `count` peers and no files; the recipients list shows only for more than one
    // peer and then holds one line per peer.
    void captionNamesSeveralPeers() {
        QFETCH(int, count);
        QFETCH(QString, caption);
        std::vector<PeerEntry> peers;
        for (int i = 1; i <= count; ++i)
            peers.push_back({QString("p%1").arg(i), QString("127.0.0.%1").arg(10 + i), true});
        TFormMsg* form = form_->OpenMemoTo(peers, {});
        QCOMPARE(form->windowTitle(), caption);
        auto* recipients = Control<QListWidget>(form, "Recipients");
        QCOMPARE(recipients->isVisible(), count > 1);
        if (count > 1) QCOMPARE(recipients->count(), count);
    }

    // Handing over a file opens a visible PeerChooser with that file and the peers heard recently;
    // it is found among the top-level widgets.
    void handedOverFilesOpenTheChooserWhoseChoiceOpensTheMemoWindow() {
        Login("amy", "127.0.0.2");
        Login("bob", "127.0.0.3");
        const QString file = dir_.filePath("handed.txt");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        form_->FilesHandedOver({file});
        PeerChooser* chooser = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = qobject_cast<PeerChooser*>(w); c && c->isVisible()) chooser = c;
        QVERIFY(chooser);
        QCOMPARE(chooser->Files(), QStringList{file});
        QCOMPARE(chooser->Peers().size(), 2);  // both heard within the minute

        auto before = form_->MemoForms();
        // Emitting the chooser's signal stands for the user's choice; it opens one window for both
        // peers, carrying the handed-over file.
        emit chooser->peersChosen(chooser->Peers(), chooser->Files());
        auto added = NewMemoWindows(before, form_->MemoForms());
        QCOMPARE(added.size(), size_t(1));
        QCOMPARE(added[0]->windowTitle(), QString("amy, bob"));
        QCOMPARE(added[0]->FilePaths, QStringList{file});
        chooser->close();
    }

    // The window must be active for the shortcut to reach it. Ctrl+H in the chat line opens one
    // history window; the menu entry shows that same window rather than a second.
    void ctrlHOpensTheHistoryOnce() {
        form_->ChattingClick();
        QApplication::setActiveWindow(form_.get());
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        auto histories = [] {
            int n = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                n += qobject_cast<HistoryWindow*>(w) && w->isVisible();
            return n;
        };
        QCOMPARE(histories(), 0);
        QTest::keyClick(ChatLine(), Qt::Key_H, Qt::ControlModifier);
        QCOMPARE(histories(), 1);
        form_->HistoryClick();  // the menu's entry brings the same window up
        QCOMPARE(histories(), 1);
    }
};

// QTEST_MAIN creates the QApplication and runs every private slot; the moc include is needed
// because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(FormMainTest)
#include "formmain_test.moc"
