// The windows without a mouse, offscreen: Tab walks every control in a
// sensible order and comes round again, Escape closes a memo window that has
// nothing unsent (and only then) and hides the main window, and the drawn
// controls carry names a screen reader can announce.

#include <QAccessible>
#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "config/formconfig.h"
#include "main/formmain.h"
#include "memo/formmsg.h"
#include "memo/linktextedit.h"
#include "session/session.h"

using namespace tolvane;

namespace {

class SilentTransport : public DatagramTransport {
public:
    void SendDatagram(const std::string&, int, const std::string&) override {}
    bool ReadHostName(std::string& name) override {
        name = "testhost";
        return true;
    }
    std::vector<std::string> LocalAddresses() override { return {"127.0.0.1"}; }
};

// The names of the controls Tab reaches from `start`, until the focus comes
// back to it (at most `limit` steps).
QStringList TabWalk(QWidget* window, QWidget* start, int limit = 20) {
    // Keyboard focus and Tab work only in the active window. When the window cannot be activated,
    // the walk returns a single marker name, so the QCOMPARE fails showing why.
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window)) return {"<window not active>"};
    start->setFocus(Qt::TabFocusReason);
    QStringList names{start->objectName()};
    for (int i = 0; i < limit; ++i) {
        // The key goes to whatever has focus after the previous step, so each Tab moves on from
        // where the last one landed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        // The start is not listed twice: a cycle of four controls yields four names, the first
        // being the start.
        if (now == start) return names;
        names << (now ? now->objectName() : QStringLiteral("<none>"));
    }
    // After `limit` steps without coming back, the marker makes the comparison fail and shows
    // where focus wandered.
    names << "<no way back>";
    return names;
}

template <class T>
T* Control(const QObject* window, const char* name) {
    // findChild searches all descendants, not only direct children. A missing name ends the whole
    // test run through qFatal, so callers never get a null pointer.
    T* control = window->findChild<T*>(QString::fromLatin1(name));
    if (!control) qFatal("no control %s", name);
    return control;
}

}  // namespace

// Each test function, and each data row, gets a fresh session and main window from init() and
// cleanup(). The temporary directory lives as long as the test object, so LOG.TXT and DOWN are
// shared by all tests.
class KeyboardTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    // The session options keep a pointer to this transport; declared before session_, it is
    // destroyed after it.
    SilentTransport transport_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<TFormMain> main_;

private slots:
    void init() {
        SessionOptions options;
        options.udpPort = 0;
        options.tcpPort = 0;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        // The log and the download folder go under the temporary directory, which QTemporaryDir
        // removes when the test object is destroyed.
        options.logFilePath = dir_.filePath("LOG.TXT").toStdString();
        options.downFolder = dir_.filePath("DOWN").toStdString();
        options.transport = &transport_;
        session_ = std::make_unique<Session>(options);
        session_->Open();
        main_ = std::make_unique<TFormMain>(*session_);
    }
    void cleanup() {
        // The main window was built on a reference to the session, so it goes first.
        main_.reset();
        session_.reset();
    }

    void mainWindowTabOrder() {
        // The walk is taken after ChattingClick; Tab is expected to cycle through four controls
        // and come back to StringGrid1.
        main_->ChattingClick();
        QWidget* grid = Control<QWidget>(main_.get(), "StringGrid1");
        QCOMPARE(TabWalk(main_.get(), grid),
                 QStringList({"StringGrid1", "ListBox1", "Edit1", "RbButton2"}));
    }

    void memoWindowTabOrder_data() {
        QTest::addColumn<int>("peers");
        QTest::addColumn<QStringList>("order");
        // Recipients appears in the cycle only when the memo has several peers, between RbButton1
        // and RichEdit1.
        QTest::newRow("one peer") << 1 << QStringList({"btnSend", "RbButton1", "RichEdit1"});
        QTest::newRow("several peers")
            << 3 << QStringList({"btnSend", "RbButton1", "Recipients", "RichEdit1"});
    }
    void memoWindowTabOrder() {
        QFETCH(int, peers);
        QFETCH(QStringList, order);
        std::vector<PeerEntry> to;
        // Peers are named p0, p1 and so on, and all share the address 127.0.0.9.
        for (int i = 0; i < peers; ++i) to.push_back({QString("p%1").arg(i), "127.0.0.9", true});
        TFormMsg* form = main_->OpenMemoTo(to);
        QCOMPARE(TabWalk(form, Control<QWidget>(form, "btnSend")), order);
        form->close();
    }

    void configDialogTabOrder() {
        // The dialog is built on the main window as a local, so it is destroyed when the test
        // returns.
        TFormConfig config(*main_);
        config.show();
        QStringList walk = TabWalk(&config, Control<QWidget>(&config, "CheckBox1"));
        QCOMPARE(walk, QStringList({"CheckBox1", "btnOK", "EditNick", "btnCancel"}));
        config.hide();
    }

    void escapeClosesAMemoWindowOnlyWithNothingUnsent_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("attached");
        QTest::addColumn<bool>("closes");
        // Only the row with no text and no attachment expects Escape to close the window.
        QTest::newRow("empty") << QString() << false << true;
        QTest::newRow("typed text") << QString("half a memo") << false << false;
        QTest::newRow("a file attached") << QString() << true << false;
    }
    void escapeClosesAMemoWindowOnlyWithNothingUnsent() {
        QFETCH(QString, typed);
        QFETCH(bool, attached);
        QFETCH(bool, closes);
        TFormMsg* form = main_->OpenMemoTo({{"bee", "127.0.0.9", true}});
        // The guarded pointer becomes null once the form is deleted, which the final check waits
        // for.
        QPointer<TFormMsg> alive(form);
        QApplication::setActiveWindow(form);
        QVERIFY(QTest::qWaitForWindowActive(form));
        auto* text = Control<LinkTextEdit>(form, "RichEdit1");
        text->setFocus();
        // QTest::keyClicks suffices here because the text is plain ASCII; the empty row types
        // nothing.
        if (!typed.isEmpty()) QTest::keyClicks(text, typed);
        if (attached) form->SetAttachments({dir_.filePath("LOG.TXT")});
        QTest::keyClick(text, Qt::Key_Escape);
        QCOMPARE(!form->isVisible(), closes);
        // When Escape left it open, close() is still expected to succeed despite the unsent text
        // or file, and the window to be deleted like one Escape closed.
        if (!closes) form->close();
        // A closed window that nothing holds is gone.
        QTRY_VERIFY(alive.isNull());
    }

    void escapeHidesTheMainWindow() {
        main_->ChattingClick();
        QApplication::setActiveWindow(main_.get());
        QVERIFY(QTest::qWaitForWindowActive(main_.get()));
        QTest::keyClick(Control<QWidget>(main_.get(), "Edit1"), Qt::Key_Escape);
        // Offscreen there is no tray: hiding minimises instead.
        QVERIFY(!main_->isVisible() || main_->isMinimized());
    }

    void drawnControlsHaveNamesAndRoles() {
        // Each entry pairs a control's object name with the accessible name and role expected for
        // it.
        struct Expect {
            const char* control;
            QString name;
            QAccessible::Role role;
        };
        // ImageClose and ImageMinimize are both expected to be named "Hide".
        const Expect expected[] = {
            {"ImageClose", "Hide", QAccessible::Button},
            {"ImageMinimize", "Hide", QAccessible::Button},
            {"RbPanel1", "Tolvane title bar", QAccessible::Pane},
            {"StringGrid1", "Peers", QAccessible::Client},
            {"RbButton2", "Send", QAccessible::Button},
        };
        for (const Expect& e : expected) {
            QWidget* w = Control<QWidget>(main_.get(), e.control);
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            // A null interface fails the test with the control's name as the message.
            QVERIFY2(a, e.control);
            QCOMPARE(a->text(QAccessible::Name), e.name);
            QCOMPARE(a->role(), e.role);
        }
        // The memo window's controls are checked for names only, not roles.
        TFormMsg* form = main_->OpenMemoTo({{"bee", "127.0.0.9", true}});
        for (const auto& [control, name] :
             std::vector<std::pair<const char*, QString>>{{"RbButton1", "Attach files"},
                                                          {"RbPanel1", "Attachments"},
                                                          {"RichEdit1", "Memo text"},
                                                          {"btnDIROPEN", "Open folder"}}) {
            QAccessibleInterface* a =
                QAccessible::queryAccessibleInterface(Control<QWidget>(form, control));
            QVERIFY2(a, control);
            QCOMPARE(a->text(QAccessible::Name), name);
        }
        form->close();
    }
};

// Creates the QApplication and runs every private slot, with init() and cleanup() around each
// test.
QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
