// The main window's own logic, offscreen: choosing the chat partner in the
// peer list, the chat refusals, the tray's connections menu, memo windows
// for incoming transfers, and hiding versus exiting. Nothing leaves the
// process: sockets listen on 127.0.0.1 only and every datagram the window
// sends is captured instead.

#include "main/formmain.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/datagram.h"
#include "main/peergridview.h"
#include "main/trayicon.h"
#include "memo/formmsg.h"
#include "session/session.h"
#include "widgets/rbbutton.h"
#include "widgets/rbpanel.h"

using namespace tolvane;

namespace {

class FakeClock : public Clock {
public:
    LocalMillis Now() const override { return now; }
    LocalMillis now = 1'765'000'000'000;
};

constexpr int kStayOnTopMs = 200;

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
    void SendDatagram(const std::string& address, int port, const std::string& bytes) override {
        sent.push_back({address, port, bytes, session && session->Udp().IsOpen(),
                        session && session->Tcp().IsListening()});
    }
    bool ReadHostName(std::string& name) override {
        name = "testhost";
        return true;
    }
    std::vector<std::string> LocalAddresses() override { return {"127.0.0.1"}; }

    Session* session = nullptr;
    std::vector<Sent> sent;
};

}  // namespace

class FormMainTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    FakeClock clock_;
    CapturingTransport transport_;
    std::vector<Sent>& sent_ = transport_.sent;
    std::unique_ptr<Session> session_;
    std::unique_ptr<TFormMain> form_;

    void Receive(const std::string& bytes, const QString& from) {
        session_->Core().DatagramArrived(bytes, from.toStdString());
    }
    void Login(const char* nick, const QString& from) { Receive(MakeLoginAck(nick), from); }
    void ClickRow(int row) {
        QTest::mouseClick(form_->StringGrid1, Qt::LeftButton, {},
                          QPoint(50, row * (PeerGridView::kRowHeight + 1) + 12));
    }
    QString Nick(int row) const {
        return QString::fromStdString(session_->Core().Grid().Cell(0, row));
    }
    QString LastListLine() const {
        form_->FlushEventList();
        return form_->ListBox1->count()
                   ? form_->ListBox1->item(form_->ListBox1->count() - 1)->text()
                   : QString();
    }

private slots:
    void init() {
        sent_.clear();
        SessionOptions options;
        options.udpPort = 0;
        options.tcpPort = 0;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        options.logFilePath = dir_.filePath("LOG.TXT").toStdString();
        options.clock = &clock_;
        options.transport = &transport_;
        session_ = std::make_unique<Session>(options);
        transport_.session = session_.get();
        session_->Open();
        form_ = std::make_unique<TFormMain>(*session_);
        form_->SetMemoStayOnTopMs(kStayOnTopMs);
    }
    void cleanup() {
        form_.reset();
        session_.reset();
    }

    void startsHiddenWithWelcomeAndNoDatagram() {
        QVERIFY(!form_->isVisible());
        form_->FormCreate();  // no stored nickname in the test's private settings
        QVERIFY(LastListLine().endsWith("] Welcome Tolvane"));
        QVERIFY(form_->StatusPanelText(2).endsWith("Welcome Tolvane"));
        QVERIFY(form_->StatusPanelText(0).isEmpty());
        QVERIFY(!session_->AnnounceTimerActive());
        QVERIFY(sent_.empty());
    }

    void clickingTitleRowChoosesNoPartnerAndChatIsRefused() {
        form_->SetNickName("me");
        form_->ButtonLoginClick();
        Login("bee", "10.0.0.2");
        ClickRow(0);
        QCOMPARE(form_->SelectedRow(), 0);
        QCOMPARE(form_->StatusPanelText(1), QString("별명"));
        QCOMPARE(form_->StringGrid1->HighlightedRow(), 0);  // row 0 is always drawn as titles

        sent_.clear();
        form_->Edit1->setText("hello");
        form_->Button1Click();
        QVERIFY(LastListLine().endsWith("! 좌측창에서 대화상대를 먼저 정해야 합니다."));
        QCOMPARE(form_->Edit1->text(), QString("hello"));
        QVERIFY(!form_->StatusPanelText(2).contains("좌측창"));
        QVERIFY(sent_.empty());
    }

    void chatWithoutNicknameIsRefusedFirst() {
        Login("bee", "10.0.0.2");
        ClickRow(1);
        form_->Edit1->setText("hello");
        QTest::keyClick(form_->Edit1, Qt::Key_Return);
        QVERIFY(LastListLine().endsWith("! 먼저 Config메뉴에서 별명을 지으세요."));
        QCOMPARE(form_->Edit1->text(), QString("hello"));
        QVERIFY(sent_.empty());
    }

    void chatLineGoesToTheChosenPartner() {
        form_->SetNickName("me");
        form_->ButtonLoginClick();
        Login("bee", "10.0.0.2");
        ClickRow(1);
        sent_.clear();

        QTest::keyClick(form_->Edit1, Qt::Key_Return);  // empty: nothing at all
        QVERIFY(sent_.empty());

        form_->Edit1->setText("hi bee");
        QTest::keyClick(form_->Edit1, Qt::Key_Return);
        QCOMPARE(sent_.size(), size_t(1));
        QCOMPARE(sent_[0].address, std::string("10.0.0.2"));
        QCOMPARE(sent_[0].port, 8123);
        QCOMPARE(sent_[0].bytes, MakeChat("hi bee"));
        QVERIFY(form_->Edit1->text().isEmpty());
        QVERIFY(LastListLine().endsWith("C>[me]: hi bee"));
    }

    void partnerIsFoundAgainAfterResort() {
        Login("bee", "10.0.0.2");
        Login("cat", "10.0.0.3");
        ClickRow(2);
        QCOMPARE(form_->StatusPanelText(1), QString("cat"));
        Login("ant", "10.0.0.4");  // sorts into row 1
        QCOMPARE(Nick(3), QString("cat"));
        QCOMPARE(form_->SelectedRow(), 3);
        QCOMPARE(form_->StringGrid1->HighlightedRow(), 3);
    }

    void logoutBelowPartnerShiftsTheHighlightUntilNextLogin() {
        Login("bee", "10.0.0.2");
        Login("cat", "10.0.0.3");
        Login("dog", "10.0.0.5");
        ClickRow(2);
        Receive(MakeLogout("bee"), "10.0.0.2");
        // cat moved to row 1, dog to row 2: the number stays, so dog is lit.
        QCOMPARE(form_->SelectedRow(), 2);
        QCOMPARE(Nick(2), QString("dog"));
        QCOMPARE(form_->StatusPanelText(1), QString("cat"));
        Login("dog", "10.0.0.5");  // any presence update finds cat again
        QCOMPARE(form_->SelectedRow(), 1);
        QCOMPARE(Nick(1), QString("cat"));
    }

    void logoutUnderTheCursorMovesItToTheLastRow() {
        Login("bee", "10.0.0.2");
        Login("cat", "10.0.0.3");
        ClickRow(2);
        Receive(MakeLogout("bee"), "10.0.0.2");
        QCOMPARE(form_->SelectedRow(), 1);
        QCOMPARE(form_->StatusPanelText(1), QString("cat"));
        QCOMPARE(form_->StringGrid1->HighlightedRow(), 1);
    }

    void connectionsMenuListsPeersInTableOrder() {
        form_->TrayIconMessage(QSystemTrayIcon::Trigger);
        QCOMPARE(form_->PopupMenu2->actions().size(), 1);
        QCOMPARE(form_->PopupMenu2->actions()[0]->text(), QString("- Connections (0) -"));
        form_->PopupMenu2->hide();

        LocalMillis now = clock_.now;
        clock_.now = now - 90'000;
        Login("old", "10.0.0.9");
        clock_.now = now - 30'000;
        Login("new", "10.0.0.8");
        session_->Core().Grid().AppendRow("nowhere", "", DayNumberText(now));
        clock_.now = now;

        form_->TrayIconMessage(QSystemTrayIcon::Trigger);
        QList<QAction*> items = form_->PopupMenu2->actions();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0]->text(), QString("- Connections (2) -"));
        QVERIFY(items[0]->isEnabled());
        QCOMPARE(items[1]->text(), QString("new"));
        QVERIFY(items[1]->isEnabled());
        QCOMPARE(items[2]->text(), QString("old"));
        QVERIFY(!items[2]->isEnabled());
        form_->PopupMenu2->hide();

        // A click on a peer opens a memo window addressed to it.
        items[1]->trigger();
        QCOMPARE(form_->MemoForms().size(), size_t(1));
        QCOMPARE(form_->MemoForms()[0]->PeerName, QString("new"));
        QCOMPARE(form_->MemoForms()[0]->PeerAddress, QString("10.0.0.8"));
        QVERIFY(!form_->MemoForms()[0]->ReceivedMemo);
    }

    void memoFormRequests() {
        TFormMsg* created = form_->MemoFormMessage(1);
        QVERIFY(created);
        QVERIFY(created->ReceivedMemo);
        QVERIFY(!created->isVisible());
        QCOMPARE(form_->MemoFormMessage(2, created), nullptr);
        QVERIFY(created->isVisible());
        QCOMPARE(form_->MemoFormMessage(3), nullptr);
        QCOMPARE(form_->MemoForms().size(), size_t(1));
    }

    void receivedMemoOpensAWindowUnderTheSendersName() {
        Login("bee", "10.0.0.2");
        Receive(MakeMemo("line one\nline two"), "10.0.0.2");
        Receive(MakeMemo("who?"), "10.0.0.77");
        QCOMPARE(form_->MemoForms().size(), size_t(2));
        TFormMsg* known = form_->MemoForms()[0];
        QVERIFY(known->isVisible());
        QCOMPARE(known->windowTitle(), QString("bee - 10.0.0.2"));
        QCOMPARE(known->RichEdit1->toPlainText(), QString("line one\nline two"));
        QCOMPARE(known->btnSend->text(), QString("REPLY"));
        QCOMPARE(form_->MemoForms()[1]->windowTitle(), QString("무명 - 10.0.0.77"));

        // Above every other window for about a second, then an ordinary one,
        // shown all along.
        QVERIFY(known->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
        QTRY_VERIFY_WITH_TIMEOUT(!(known->windowHandle()->flags() & Qt::WindowStaysOnTopHint),
                                 3000);
        QVERIFY(known->isVisible());
        QTest::qWait(kStayOnTopMs * 2);
        QVERIFY(!(known->windowHandle()->flags() & Qt::WindowStaysOnTopHint));
    }

    void aMemoFloodOpensOnlySoManyWindowsAndQueuesTheRest() {
        Login("bee", "10.0.0.2");
        constexpr int kMemos = 500;
        for (int i = 0; i < kMemos; ++i) Receive(MakeMemo("memo " + std::to_string(i)), "10.0.0.2");
        const int cap = TFormMain::kMaxUnseenMemoWindows;
        QCOMPARE(int(form_->MemoForms().size()), cap);
        QCOMPARE(int(form_->QueuedMemoCount()), kMemos - cap);
        QVERIFY(LastListLine().endsWith("M<[bee]: memo 499"));  // logged at arrival

        // Closing a window opens the oldest waiting memo, nothing is lost.
        TFormMsg* first = form_->MemoForms().front();
        QCOMPARE(first->RichEdit1->toPlainText(), QString("memo 0"));
        first->close();
        QTRY_COMPARE_WITH_TIMEOUT(int(form_->QueuedMemoCount()), kMemos - cap - 1, 2000);
        QCOMPARE(int(form_->MemoForms().size()), cap);
        QCOMPARE(form_->MemoForms().back()->RichEdit1->toPlainText(), QString("memo %1").arg(cap));
        QVERIFY(form_->MemoForms().back()->isVisible());
    }

    void theMemoQueueIsBoundedInBytes() {
        Login("bee", "10.0.0.2");
        const std::string big(60'000, 'm');  // about the largest a datagram holds
        for (int i = 0; i < 400; ++i) Receive(MakeMemo(big), "10.0.0.2");
        const qsizetype perMemo = qsizetype(big.size() + 0) * 2;
        QCOMPARE(int(form_->QueuedMemoCount()), int(TFormMain::kMaxQueuedMemoBytes / perMemo));
        QVERIFY(
            LastListLine().endsWith("! Too many memos waiting: the memo from bee is in "
                                    "the list only"));
        // Every memo still has its record in LOG.TXT.
        int records = 0;
        for (const std::string& line : session_->Log().Lines())
            records += line.find("M<[bee]: mmm") != std::string::npos;
        QVERIFY(records > 0);
    }

    void hiddenWindowNotifiesChatLinesAndWaitingMemos() {
        QStringList shown;
        form_->notifier = [&](const QString& title, const QString& text) {
            shown << title + ": " + text;
        };
        Login("bee", "10.0.0.2");
        Receive(MakeChat("first line"), "10.0.0.2");
        Receive(MakeChat("!urgent"), "10.0.0.2");  // brings the window up instead
        QCOMPARE(shown, QStringList{"bee: first line"});
        QVERIFY(form_->isVisible());
        Receive(MakeChat("while shown"), "10.0.0.2");
        QCOMPARE(shown.size(), 1);  // a visible window needs no notification

        form_->ImageCloseClick();
        form_->NotificationClicked();
        QVERIFY(form_->isVisible() && !form_->isMinimized());  // the click brought it up
        form_->ImageCloseClick();

        // A memo whose window opens is seen; one that must wait is announced.
        for (int i = 0; i < TFormMain::kMaxUnseenMemoWindows; ++i)
            Receive(MakeMemo("memo " + std::to_string(i)), "10.0.0.2");
        QCOMPARE(shown.size(), 1);
        Receive(MakeMemo("waiting\nsecond line"), "10.0.0.2");
        QCOMPARE(shown.last(), QString("bee: waiting"));
        QCOMPARE(int(form_->QueuedMemoCount()), 1);
        form_->NotificationClicked();  // opens the waiting memo at once
        QCOMPARE(int(form_->QueuedMemoCount()), 0);
        QCOMPARE(form_->MemoForms().back()->RichEdit1->toPlainText(),
                 QString("waiting\nsecond line"));

        form_->SetNotify(false);
        Receive(MakeChat("quiet"), "10.0.0.2");
        QCOMPARE(shown.size(), 2);
    }

    void titleBarDragsTheWindowWithAnyButton() {
        form_->ChattingClick();
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
            QPoint start = form_->pos();
            QPoint grab(100, 10);
            QPoint globalGrab = form_->RbPanel1->mapToGlobal(grab);
            auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
                QMouseEvent event(type, form_->RbPanel1->mapFromGlobal(global), global,
                                  type == QEvent::MouseMove ? Qt::NoButton : button, buttons,
                                  Qt::NoModifier);
                QCoreApplication::sendEvent(form_->RbPanel1, &event);
            };
            send(QEvent::MouseButtonPress, globalGrab, button);
            send(QEvent::MouseMove, globalGrab + QPoint(-5000, 40), button);  // far off screen
            send(QEvent::MouseButtonRelease, globalGrab + QPoint(-5000, 40), Qt::NoButton);
            QCOMPARE(form_->pos(), start + QPoint(-5000, 40));
            QVERIFY(!form_->PopupMenu1->isVisible());  // a drag is no click
        }
    }

    void rightClickOnTheTitleBarOpensTheCommandMenu() {
        form_->ChattingClick();
        QTest::mouseClick(form_->RbPanel1, Qt::RightButton, {}, QPoint(100, 10));
        QVERIFY(form_->PopupMenu1->isVisible());
        QCOMPARE(form_->PopupMenu1->actions().size(), 3);
        form_->PopupMenu1->hide();
    }

    void rowsBelowTheGridComeIntoViewWithTheCursor() {
        for (int i = 0; i < 20; ++i)
            Login(QString("peer%1").arg(i, 2, 10, QChar('0')).toUtf8().constData(),
                  QString("10.0.1.%1").arg(i + 1));
        QCOMPARE(form_->StringGrid1->TopRow(), 0);
        form_->StringGrid1->setFocus();
        for (int i = 0; i < 20; ++i) QTest::keyClick(form_->StringGrid1, Qt::Key_Down);
        QCOMPARE(session_->Core().Grid().CursorRow(), 20);
        QVERIFY(form_->StringGrid1->TopRow() > 0);
        QCOMPARE(form_->SelectedRow(), 20);
        QCOMPARE(form_->StatusPanelText(1), QString("peer19"));
    }

    void doubleClickOnAPeerOpensAMemoWindow() {
        Login("bee", "10.0.0.2");
        QTest::mouseDClick(form_->StringGrid1, Qt::LeftButton, {},
                           QPoint(50, 1 * (PeerGridView::kRowHeight + 1) + 12));
        QCOMPARE(form_->MemoForms().size(), size_t(1));
        QCOMPARE(form_->MemoForms()[0]->PeerName, QString("bee"));
        QCOMPARE(form_->MemoForms()[0]->PeerAddress, QString("10.0.0.2"));
    }

    void hidingNeverEndsTheProgram() {
        // What a person would see: the window goes away (hidden, or
        // minimised without a tray), it is never closed, and the program
        // still answers on the network.
        QSignalSpy closed(form_.get(), &TFormMain::closed);
        for (auto hide : {&TFormMain::ImageCloseClick, &TFormMain::ImageMinimizeClick}) {
            form_->ChattingClick();
            QVERIFY(form_->isVisible());
            (form_.get()->*hide)();
            QCoreApplication::processEvents();
            QVERIFY(form_->isHidden() || form_->isMinimized());
            QCOMPARE(closed.count(), 0);
            QVERIFY(session_->Udp().IsOpen());
            QVERIFY(session_->Tcp().IsListening());
        }
        form_->SetNickName("me");
        form_->ButtonLoginClick();
        sent_.clear();
        Receive(MakeLoginRequest("bee"), "10.0.0.2");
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
};

QTEST_MAIN(FormMainTest)
#include "formmain_test.moc"
