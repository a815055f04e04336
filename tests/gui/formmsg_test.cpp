// The memo window, offscreen: which way a memo goes, attachments, dragging
// the progress panel, what a received transfer shows (also when its window
// opens late), closing during a send, and links in the text. Datagrams are
// captured instead of sent; transfers go to a listener on 127.0.0.1 that
// plays the peer.

#include "memo/formmsg.h"

#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include "core/blockheader.h"
#include "core/datagram.h"
#include "core/memorules.h"
#include "memo/linkfinder.h"
#include "memo/noticebox.h"
#include "memo/panelplace.h"
#include "memo/progresstext.h"
#include "session/incomingmemo.h"
#include "session/memoinbox.h"
#include "session/outgoingmemo.h"
#include "session/session.h"

using namespace tolvane;

namespace {

// Returns one fixed instant, so every time the session reads is the same on every run.
class FakeClock : public Clock {
public:
    LocalMillis Now() const override { return 1'765'000'000'000; }
};

// One captured datagram: where it was addressed and its exact bytes, compared against MakeMemo of
// the memo text.
struct Sent {
    std::string address;
    int port;
    std::string bytes;
};

class CapturingTransport : public DatagramTransport {
public:
    void SendDatagram(const std::string& address, int port, const std::string& bytes) override {
        sent.push_back({address, port, bytes});
    }
    bool ReadHostName(std::string& name) override {
        name = "testhost";
        return true;
    }
    std::vector<std::string> LocalAddresses() override { return {"127.0.0.1"}; }
    // Kept in call order; the test reaches it through the alias sent_ and empties it before each
    // test.
    std::vector<Sent> sent;
};

// The peer's transfer port: keeps what each connection brings. A peer that
// does not read takes a little and then lets the sender block.
class Peer : public QObject {
public:
    // One accepted connection and everything taken from it so far; `ended` turns true on
    // disconnect. Connections are held through unique_ptr so the references captured by the socket
    // lambdas stay valid when `connections` grows.
    struct Connection {
        QTcpSocket* socket = nullptr;
        QByteArray bytes;
        bool ended = false;
    };

    // Listening on port 0 lets the system pick a free port, read back through Port(). With `reads`
    // false the socket's buffer is capped at 64 KiB and readyRead drains nothing, so once the
    // buffer is full Qt stops taking data from the system and the sender's writes stall.
    explicit Peer(bool reads = true) : reads_(reads) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // emplace_back hands back the new unique_ptr; dereferencing it gives a Connection
                // whose address does not move.
                auto& c = *connections.emplace_back(std::make_unique<Connection>());
                c.socket = socket;
                if (!reads_) socket->setReadBufferSize(64 * 1024);
                connect(socket, &QTcpSocket::readyRead, this, [this, &c] {
                    if (reads_) c.bytes += c.socket->readAll();
                });
                // On disconnect whatever is still buffered is collected even when reads_ is false,
                // so `bytes` holds what arrived before the drop.
                connect(socket, &QTcpSocket::disconnected, this, [&c] {
                    if (c.socket->isOpen()) c.bytes += c.socket->readAll();
                    c.ended = true;
                });
            }
        });
    }
    quint16 Port() const { return server_.serverPort(); }
    // From now on everything is read, up to the end of each connection.
    void StartReading() {
        // Setting reads_ before draining makes later readyRead signals append as well, so nothing
        // is missed between the drain and the end.
        reads_ = true;
        for (auto& c : connections) {
            // A read buffer size of 0 lifts the cap, so the stalled sender can go on.
            c->socket->setReadBufferSize(0);
            c->bytes += c->socket->readAll();
        }
    }

    // In the order accepted; tests look at [0] as the single transfer they expect.
    std::vector<std::unique_ptr<Connection>> connections;

private:
    bool reads_;
    QTcpServer server_;
};

// `kind` is taken from the block header; `name` is filled only for file blocks.
struct Block {
    int kind;
    QByteArray name;
    QByteArray payload;  // memo text, or file content
};

// Splits a received transfer stream into its blocks.
std::vector<Block> Blocks(const QByteArray& stream) {
    std::vector<Block> blocks;
    qsizetype at = 0;
    // Only a whole header is needed to go on; if a body is cut short, mid returns what is there
    // rather than reading past the end.
    while (stream.size() - at >= qsizetype(kBlockHeaderBytes)) {
        const BlockHeader h = DecodeBlockHeader(stream.constData() + at);
        // The header's blockBytes counts the header itself. A file block for "a.txt" holding
        // "hello" has a 10-byte body: the first nameBytes (5) are the name, the rest the payload.
        const qsizetype nameBytes = h.kind == kFileBlockKind ? h.nameBytes : 0;
        const QByteArray body =
            stream.mid(at + kBlockHeaderBytes, h.blockBytes - kBlockHeaderBytes);
        blocks.push_back({h.kind, body.left(nameBytes), body.mid(nameBytes)});
        at += h.blockBytes;
    }
    return blocks;
}

QString Repeat(const QString& piece, int times) { return piece.repeated(times); }

// A control of a window, found by its name; a missing one ends the test run.
template <class T>
T* Control(const QObject* window, const char* name) {
    T* control = window->findChild<T*>(QString::fromLatin1(name));
    if (!control)
        qFatal("%s has no %s named %s", window->metaObject()->className(),
               T::staticMetaObject.className(), name);
    return control;
}

// What a received memo window shows, for comparing two windows.
QStringList Shown(const TFormMsg* form) {
    // Each visibility entry carries the control's name, so a failed comparison points at the
    // control that differs.
    auto visible = [form](const char* name) {
        return QString("%1 %2").arg(name).arg(Control<QWidget>(form, name)->isVisible());
    };
    // Two windows compare equal only when the title, both texts, progress line and value, send
    // caption, three visibilities and file names all match.
    return {form->windowTitle(),
            Control<LinkTextEdit>(form, "RichEdit1")->toPlainText(),
            Control<QPlainTextEdit>(form, "Memo2")->toPlainText(),
            Control<QLabel>(form, "Label1")->text(),
            QString::number(Control<QProgressBar>(form, "ProgressBar1")->value()),
            Control<RbButton>(form, "btnSend")->text(),
            visible("Panel1"),
            visible("btnOK"),
            visible("btnDIROPEN"),
            form->FileNames.join('|')};
}

// A transfer connection as the session's inbox hands it to a window: the
// test plays the receiving thread by emitting the handle's signals, and the
// inbox gives `form` the memo as soon as there is something to show. (The
// window hands the memo back to its session when it goes, not to this
// inbox; these tests look only at the window.)
struct Arrival {
    // The handle is registered under the peer name "bee". Passing nullptr leaves memoToShow
    // unconnected, so a test can catch the memo itself and give it to a window later.
    explicit Arrival(TFormMsg* form) {
        inbox.AddTransfer(&handle, QStringLiteral("bee"), QStringLiteral("127.0.0.1"));
        if (form) QObject::connect(&inbox, &MemoInbox::memoToShow, form, &TFormMsg::Follow);
    }
    MemoInbox inbox;
    IncomingMemo handle{QStringLiteral("127.0.0.1")};
};

}  // namespace

// Each test gets a fresh session, window and peer from init(). Notices and opened links are
// captured through hooks, so nothing modal ever appears.
class FormMsgTest : public QObject {
    Q_OBJECT

private:
    // Holds the log, the DOWN folder and every attachment written by File or BigSparseFile; it is
    // removed when the test object goes.
    QTemporaryDir dir_;
    FakeClock clock_;
    CapturingTransport transport_;
    // Initialised after transport_ because it is declared after it, so the reference is bound to a
    // live vector.
    std::vector<Sent>& sent_ = transport_.sent;
    std::unique_ptr<Peer> peer_;
    std::unique_ptr<Session> session_;
    // Goes null when the window is deleted, which is how the tests see a window that destroyed
    // itself.
    QPointer<TFormMsg> form_;
    // Every text handed to the notice hook, in order; empty means no box would have been shown.
    QStringList notices_;
    // URLs the window asked to open through its OpenUrl hook.
    QList<QUrl> opened_;

    // A session whose transfers go to `peerPort` on this machine, and a
    // fresh window addressed to 127.0.0.1.
    void Start(quint16 peerPort) {
        // The window is built on *session_, so it must go before the session it refers to; delete
        // on a null pointer does nothing.
        delete form_.data();
        session_.reset();
        SessionOptions options;
        // Port 0 for both listeners lets each run take free ports instead of fixed ones.
        options.udpPort = 0;
        options.tcpPort = 0;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        options.logFilePath = dir_.filePath("LOG.TXT").toStdString();
        options.clock = &clock_;
        options.transport = &transport_;
        options.peerTransferPort = peerPort;
        options.downFolder = dir_.filePath("DOWN").toStdString();
        session_ = std::make_unique<Session>(options);
        session_->Open();
        form_ = new TFormMsg(*session_);
        form_->SetStayOnTopMs(50);
        form_->PeerName = "bee";
        form_->PeerAddress = "127.0.0.1";
        // Opening links is recorded instead of handed to the desktop.
        form_->OpenUrl = [this](const QUrl& url) { opened_.append(url); };
    }
    void UsePeer(bool reads) {
        // The new peer is built first, so its port is known when Start points the session at it;
        // the old peer is destroyed by the assignment.
        peer_ = std::make_unique<Peer>(reads);
        Start(peer_->Port());
    }
    QString File(const QString& name, const QByteArray& content) {
        QFile file(dir_.filePath(name));
        // An empty path on failure; the QFile destructor closes and flushes the file once the name
        // has been taken.
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(content);
        return file.fileName();
    }
    QString BigSparseFile() {
        QFile file(dir_.filePath("big.bin"));
        // 64 << 20 is 67108864 bytes, set by resizing rather than writing. It is far more than a
        // stalled peer's buffers take, so a send to a non-reading peer is still under way when the
        // test acts.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(64) << 20)) return {};
        return file.fileName();
    }
    QStringList Memo2Lines() const { return Memo2()->toPlainText().split('\n'); }
    // Whether the event list has a line ending in `tail`.
    bool Logged(const QString& tail) const {
        // Only the end of each line is matched, so whatever the session puts before a message is
        // ignored.
        for (const std::string& line : session_->EventLines())
            if (QString::fromStdString(line).endsWith(tail)) return true;
        return false;
    }

    // Each accessor looks its control up again on every call, so it follows the current window
    // after Start replaces it.
    LinkTextEdit* RichEdit1() const { return Control<LinkTextEdit>(form_, "RichEdit1"); }
    RbPanel* RbPanel1() const { return Control<RbPanel>(form_, "RbPanel1"); }
    RbButton* RbButton1() const { return Control<RbButton>(form_, "RbButton1"); }
    RbButton* btnSend() const { return Control<RbButton>(form_, "btnSend"); }
    RbPanel* Panel1() const { return Control<RbPanel>(form_, "Panel1"); }
    QProgressBar* ProgressBar1() const { return Control<QProgressBar>(form_, "ProgressBar1"); }
    QLabel* Label1() const { return Control<QLabel>(form_, "Label1"); }
    QPlainTextEdit* Memo2() const { return Control<QPlainTextEdit>(form_, "Memo2"); }
    RbButton* btnOK() const { return Control<RbButton>(form_, "btnOK"); }
    RbButton* btnDIROPEN() const { return Control<RbButton>(form_, "btnDIROPEN"); }
    QLabel* StatusPanel1() const { return Control<QLabel>(form_, "StatusPanel1"); }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Installed once for all tests and cleared in cleanupTestCase, so the hook never calls
        // into a destroyed test object.
        SetNoticeHook([this](const QString& text) { notices_.append(text); });
    }
    void init() {
        notices_.clear();
        opened_.clear();
        sent_.clear();
        // A reading peer is the default; tests that need a stalled one call UsePeer(false) again.
        UsePeer(true);
    }
    void cleanup() {
        // Window first, since it refers to the session; the session next, since its transfers
        // connect to the peer; the peer last.
        delete form_.data();
        session_.reset();
        peer_.reset();
    }
    void cleanupTestCase() { SetNoticeHook({}); }

    void sendChoosesTheRoute_data() {
        QTest::addColumn<QString>("text");
        // A memo of at most 1023 units goes as one datagram, 1024 and up as a transfer, and past
        // 10485760 units it is refused. A line break counts as two units, as it is sent as CR LF.
        QTest::addColumn<QString>("attachments");  // "file": one file; "received": names only
        QTest::addColumn<QString>("route");

        // 10240 lines of 1022 characters and a line break: 10485760 units.
        const QString tenMega = Repeat(QString(1022, 'a') + "\n", 10240);
        QTest::newRow("empty, no files") << ""
                                         << ""
                                         << "nothing";
        // 1023 units, the most one datagram takes.
        QTest::newRow("1023 characters") << QString(1023, 'a') << ""
                                         << "datagram";
        // Counted per character, not per encoded byte: 1023 Hangul syllables still fit.
        QTest::newRow("1023 Korean characters") << QString(1023, QChar(0xD55C)) << ""
                                                << "datagram";
        QTest::newRow("1024 characters") << QString(1024, 'a') << ""
                                         << "tcp";
        // 511 × 2 + 1 = 1023, so line breaks weigh two units each.
        QTest::newRow("511 line breaks + 1 = 1023") << Repeat("\n", 511) + "a"
                                                    << ""
                                                    << "datagram";
        QTest::newRow("512 line breaks = 1024") << Repeat("\n", 512) << ""
                                                << "tcp";
        // 341 × 3 = 1023; one more character makes 1024 and switches to a transfer.
        QTest::newRow("341 x (a, line break) = 1023") << Repeat("a\n", 341) << ""
                                                      << "datagram";
        QTest::newRow("then one more = 1024") << Repeat("a\n", 341) + "a"
                                              << ""
                                              << "tcp";
        // 1024 × 10240, the longest text still accepted.
        QTest::newRow("10485760 units") << tenMega << ""
                                        << "tcp";
        QTest::newRow("10485761 units") << tenMega + "a"
                                        << ""
                                        << "too long";
        // Any attachment forces a transfer, even with no text.
        QTest::newRow("empty text with a file") << ""
                                                << "file"
                                                << "tcp";
        QTest::newRow("short text with a file") << "hi"
                                                << "file"
                                                << "tcp";
        // A received memo's file names are not attachments: the reply is a transfer carrying text
        // only, and the log reports 0 files.
        QTest::newRow("reply after received files") << "thanks"
                                                    << "received"
                                                    << "tcp";
    }
    void sendChoosesTheRoute() {
        QFETCH(QString, text);
        QFETCH(QString, attachments);
        QFETCH(QString, route);
        if (attachments == "file") {
            // Attachments are set before the window is shown, text after, matching what a user can
            // do.
            form_->SetAttachments({File("a.txt", "hello")});
        } else if (attachments == "received") {
            form_->FileNames = QStringList{"got.txt"};
            form_->ReceivedMemo = true;
        }
        form_->ShowMemo();
        RichEdit1()->setPlainText(text);
        form_->btnSendClick();

        // Neither case sends anything or starts a transfer; only too long raises the notice, and
        // the window keeps the whole text.
        if (route == "nothing" || route == "too long") {
            QVERIFY(sent_.empty());
            QCOMPARE(session_->RunningSends(), 0);
            QCOMPARE(notices_,
                     route == "nothing" ? QStringList() : QStringList{QString(kMemoTooLongText)});
            QVERIFY(form_->isVisible());
            QCOMPARE(RichEdit1()->toPlainText().size(), text.size());
            // A transfer started after the click reaches the peer, and it
            // is the only thing that does.
            QSignalSpy ended(session_.get(), &Session::sendEnded);
            // A direct send through the session after the click, to show that the click queued
            // nothing that would follow it to the peer.
            session_->SendMemo("127.0.0.1", "after", {});
            QVERIFY(ended.wait(5000));
            // sendEnded only says the sender is done; the peer's own disconnect is awaited before
            // its bytes are read.
            QTRY_VERIFY_WITH_TIMEOUT(!peer_->connections.empty() && peer_->connections[0]->ended,
                                     5000);
            QCOMPARE(peer_->connections.size(), size_t(1));
            const std::vector<Block> blocks = Blocks(peer_->connections[0]->bytes);
            QCOMPARE(blocks.size(), size_t(1));
            QCOMPARE(blocks[0].payload, QByteArray("after"));
        } else if (route == "datagram") {
            // Exactly one datagram, to the window's peer address, holding MakeMemo of the text;
            // the window clears its text and hides.
            QCOMPARE(sent_.size(), size_t(1));
            QCOMPARE(sent_[0].address, std::string("127.0.0.1"));
            QCOMPARE(sent_[0].bytes, MakeMemo(text.toStdString()));
            QVERIFY(RichEdit1()->toPlainText().isEmpty());
            QVERIFY(!form_->isVisible());
            QVERIFY(peer_->connections.empty());
            QTRY_VERIFY_WITH_TIMEOUT(form_.isNull(), 2000);  // closed, held by nothing: gone
        } else {
            QVERIFY(sent_.empty());
            QTRY_COMPARE_WITH_TIMEOUT(peer_->connections.size(), size_t(1), 5000);
            // The ten-million-unit case needs the long wait.
            QTRY_VERIFY_WITH_TIMEOUT(peer_->connections[0]->ended, 20000);
            // A send that went through closes the window, and nothing holds it.
            QTRY_VERIFY_WITH_TIMEOUT(form_.isNull(), 5000);
            QVERIFY(notices_.isEmpty());
            // The session keeps the outcome.
            QTRY_VERIFY_WITH_TIMEOUT(Logged(QString("T>[무명]: memo sent with %1 file(s)")
                                                .arg(attachments == "file" ? 1 : 0)),
                                     5000);

            const std::vector<Block> blocks = Blocks(peer_->connections[0]->bytes);
            // A transfer carries the memo block first, only when there is text, with each LF sent
            // as CR LF, then one block per file.
            std::vector<Block> expected;
            if (!text.isEmpty())
                expected.push_back({kMemoBlockKind, {}, text.toLatin1().replace("\n", "\r\n")});
            if (attachments == "file") expected.push_back({kFileBlockKind, "a.txt", "hello"});
            QCOMPARE(blocks.size(), expected.size());
            for (size_t i = 0; i < blocks.size(); ++i) {
                QCOMPARE(blocks[i].kind, expected[i].kind);
                QCOMPARE(blocks[i].name, expected[i].name);
                QVERIFY(blocks[i].payload == expected[i].payload);
            }
        }
    }

    void secondPressDuringASendDoesNothingAndAFailureKeepsTheMemo() {
        // A peer that stops reading and a 64 MiB file keep the first send running while the button
        // is pressed again.
        UsePeer(false);
        const QString big = BigSparseFile();
        QVERIFY(!big.isEmpty());
        form_->SetAttachments({big});
        RichEdit1()->setPlainText("a long one");
        form_->ShowMemo();
        form_->btnSendClick();
        QTRY_COMPARE_WITH_TIMEOUT(peer_->connections.size(), size_t(1), 5000);
        // The progress panel appears once the send has got as far as the file.
        QTRY_VERIFY_WITH_TIMEOUT(Panel1()->isVisible(), 5000);
        form_->btnSendClick();
        QCOMPARE(session_->RunningSends(), 1);  // no second transfer
        QVERIFY(form_->Sending());
        // QTRY because file lines are drawn only after the reports of the moment are taken.
        QTRY_COMPARE(Memo2Lines(), QStringList{"File 'big.bin' sending ..."});

        // The peer drops the connection: the send fails, and the window stays
        // with its text and attachment for another try.
        peer_->connections[0]->socket->abort();
        QTRY_VERIFY_WITH_TIMEOUT(!form_->Sending(), 10000);
        QCOMPARE(notices_.size(), 1);
        QVERIFY(notices_[0].startsWith("ERROR! - File send failed!\n"));
        // The file line never gets " ok", since the file did not arrive.
        QCOMPARE(Memo2Lines(), QStringList{"File 'big.bin' sending ..."});  // no " ok"
        QVERIFY(form_->isVisible());
        QCOMPARE(RichEdit1()->toPlainText(), QString("a long one"));
        QCOMPARE(form_->FilePaths, QStringList{big});
        QVERIFY(Logged("! T>[무명]: memo to 127.0.0.1 failed"));
        // The failure starts no new connection.
        QCOMPARE(peer_->connections.size(), size_t(1));
    }

    void refusedConnectionIsShownAndTheMemoStays() {
        quint16 deadPort;
        {
            // A listener closed at the end of this scope leaves a port that had nothing else on it
            // a moment ago.
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
            deadPort = gone.serverPort();
        }
        Start(deadPort);
        form_->ShowMemo();
        // 2000 characters go by transfer, so the refused connection is what fails.
        RichEdit1()->setPlainText(QString(2000, 'x'));
        form_->btnSendClick();
        QTRY_VERIFY_WITH_TIMEOUT(!form_->Sending(), 7000);
        QCOMPARE(notices_.size(), 1);
        // The notice names the port that refused.
        QVERIFY(notices_[0].contains(QString::number(deadPort)));
        QVERIFY(form_->isVisible());
        QCOMPARE(RichEdit1()->toPlainText(), QString(2000, 'x'));
    }

    void closingDuringASendStopsItAndTheWindowGoesAtOnce() {
        // Stalled peer and large file, so the send is still running when the window closes.
        UsePeer(false);
        const QString big = BigSparseFile();
        QVERIFY(!big.isEmpty());
        form_->SetAttachments({big});
        form_->ShowMemo();
        form_->btnSendClick();
        // The file is on its way (the silent peer soon lets the sender block).
        QTRY_VERIFY_WITH_TIMEOUT(!Label1()->text().isEmpty(), 5000);
        QVERIFY(form_->Sending());

        QVERIFY(form_->close());
        QVERIFY(!form_->isVisible());
        // Runs deleteLater requests now rather than on the next event loop pass, so a null form_
        // proves the window asked to be deleted during close.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(form_.isNull());  // gone without waiting for the send

        // The session ends the send and keeps its outcome; the user stopped
        // it, so there is no failure to report.
        QTRY_VERIFY_WITH_TIMEOUT(Logged("T>[무명]: memo stopped"), 5000);
        QCOMPARE(session_->RunningSends(), 0);
        QVERIFY(notices_.isEmpty());
        // Once reading resumes, the connection ends with fewer bytes than the 64 MiB file, so the
        // send was cut short, not completed.
        peer_->StartReading();
        QTRY_VERIFY_WITH_TIMEOUT(peer_->connections[0]->ended, 5000);
        QVERIFY(peer_->connections[0]->bytes.size() < (qint64(64) << 20));
    }

    void closingWithoutATransferDestroysTheWindow() {
        form_->ShowMemo();
        QVERIFY(form_->close());
        QVERIFY(!form_->isVisible());
        // With no transfer the window deletes itself after close, seen through the QPointer.
        QTRY_VERIFY_WITH_TIMEOUT(form_.isNull(), 2000);
    }

    void closingDuringAnIncomingTransferHidesUntilItEnds() {
        // Marks the window as one that receives, as the inbox would expect.
        form_->ReceivedMemo = true;
        Arrival arrival(form_);
        IncomingMemo& incoming = arrival.handle;
        // Arguments read as file index, file count, name and an error text; here file 1 of 2 with
        // no error.
        emit incoming.fileStarted(1, 2, QStringLiteral("a.txt"), QString());
        QVERIFY(form_->isVisible());
        QVERIFY(form_->close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(form_);  // the transfer still reports to it
        QVERIFY(!form_->isVisible());
        // File 1 done, and file 2 starting brings the window back.
        emit incoming.fileFinished(1, true, QString());
        emit incoming.fileStarted(2, 2, QStringLiteral("b.txt"), QString());
        QVERIFY(form_->isVisible());  // shown again at the next file
        // File lines are drawn once the reports of the moment are taken.
        QTRY_COMPARE(Memo2()->toPlainText(),
                     QStringLiteral("File 'a.txt' receiving ... ok\nFile 'b.txt' receiving ..."));
        // Closed again while file 2 is still arriving, so it hides once more.
        QVERIFY(form_->close());
        emit incoming.fileFinished(2, true, QString());
        emit incoming.ended(IncomingMemo::Outcome::Complete);
        QTRY_VERIFY_WITH_TIMEOUT(form_.isNull(), 2000);  // ended hidden: gone
    }

    void attachmentsFromTheDialogAndFromDrops() {
        QStringList answer;
        int asked = 0;
        // Stands in for the file dialog: it counts each ask and returns whatever `answer` holds
        // then.
        form_->ChooseFiles = [&](QWidget*) {
            ++asked;
            return answer;
        };
        const QString a = dir_.filePath("a.txt"), b = dir_.filePath("b.png"),
                      c = dir_.filePath("c.doc");
        answer = {a, b, c};
        form_->ShowMemo();
        // RbButton1 opens the chooser; three paths become three attachments, and the caption lists
        // their names separated by commas.
        QTest::mouseClick(RbButton1(), Qt::LeftButton);
        QCOMPARE(asked, 1);
        QCOMPARE(form_->FilePaths, (QStringList{a, b, c}));
        QCOMPARE(form_->FileNames, (QStringList{"a.txt", "b.png", "c.doc"}));
        QCOMPARE(RbPanel1()->caption(), QString("  첨부파일(3): a.txt,b.png,c.doc"));

        answer = {};  // cancelled: everything stays
        // A click on the attachment panel itself asks again; an empty answer is a cancel and
        // changes nothing.
        QTest::mouseClick(RbPanel1(), Qt::LeftButton, {}, QPoint(20, 12));
        QCOMPARE(asked, 2);
        QCOMPARE(form_->FileNames, (QStringList{"a.txt", "b.png", "c.doc"}));
        QCOMPARE(RbPanel1()->caption(), QString("  첨부파일(3): a.txt,b.png,c.doc"));

        // Returns whether the target took the drag when it entered.
        auto drop = [](QWidget* target, const QList<QUrl>& urls, const QString& text = {}) {
            QMimeData mime;
            if (!urls.isEmpty()) mime.setUrls(urls);
            if (!text.isEmpty()) mime.setText(text);
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
            // The drop is sent even when the enter was refused, so the drop handler itself is
            // tested too.
            QCoreApplication::sendEvent(target, &enter);
            QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
            QCoreApplication::sendEvent(target, &event);
            return enter.isAccepted();
        };
        const QString d = dir_.filePath("d.txt");
        // Only local files are taken, and a drop replaces the earlier list: a, b, c give way to d
        // alone, the http URL is skipped.
        QVERIFY(drop(RbPanel1(), {QUrl::fromLocalFile(d), QUrl("http://example.com/e.txt")}));
        QCOMPARE(form_->FilePaths, QStringList{d});
        QCOMPARE(form_->FileNames, QStringList{"d.txt"});
        QCOMPARE(RbPanel1()->caption(), QString("  첨부파일(1): d.txt"));

        // The text takes no files (neither as attachments nor as their paths),
        // but still takes dropped text.
        QVERIFY(!drop(RichEdit1()->viewport(), {QUrl::fromLocalFile(a)}, a));
        QCOMPARE(RichEdit1()->toPlainText(), QString());
        QCOMPARE(form_->FileNames, QStringList{"d.txt"});
        QVERIFY(drop(RichEdit1()->viewport(), {}, "dropped words"));
        QCOMPARE(RichEdit1()->toPlainText(), QString("dropped words"));

        RichEdit1()->setPlainText("one\ntwo");
        QTest::keyClick(RichEdit1(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(RichEdit1()->textCursor().selectedText(), QString("one\u2029two"));
    }

    void panelPlaceBounds_data() {
        QTest::addColumn<QPoint>("wanted");
        QTest::addColumn<QRect>("text");
        QTest::addColumn<QPoint>("dragged");
        QTest::addColumn<QPoint>("resized");
        // Right limit: text width minus panel width, 482 − 423 = 59; the text's left edge is not
        // added. Bottom limit: text top plus height minus panel height, 28 + 273 − 233 = 68.
        const QRect text(1, 28, 482, 273);  // the memo text at the window's first size
        // The panel is 423 x 233: right limit 482 - 423 = 59, bottom 28 + 273 - 233 = 68.
        QTest::newRow("inside") << QPoint(26, 47) << text << QPoint(26, 47) << QPoint(26, 47);
        QTest::newRow("past the right")
            << QPoint(90, 47) << text << QPoint(59, 47) << QPoint(59, 47);
        QTest::newRow("past the bottom")
            << QPoint(26, 90) << text << QPoint(26, 68) << QPoint(26, 68);
        // Dragging stops at 0 on the left and top, but fitting into the text after a resize pulls
        // back only from the right and bottom, so −5, −7 stays.
        QTest::newRow("negative") << QPoint(-5, -7) << text << QPoint(0, 0) << QPoint(-5, -7);
        // Text 300 × 200 gives limits 300 − 423 = −123 and 28 + 200 − 233 = −5. Both below zero
        // win over the zero floor, whatever was wanted.
        QTest::newRow("text smaller than the panel")
            << QPoint(-5, -5) << QRect(1, 28, 300, 200) << QPoint(-123, -5) << QPoint(-123, -5);
        QTest::newRow("text smaller, wanted inside")
            << QPoint(10, 10) << QRect(1, 28, 300, 200) << QPoint(-123, -5) << QPoint(-123, -5);
    }
    void panelPlaceBounds() {
        QFETCH(QPoint, wanted);
        QFETCH(QRect, text);
        QFETCH(QPoint, dragged);
        QFETCH(QPoint, resized);
        QCOMPARE(DraggedPanelPlace(wanted, QSize(423, 233), text), dragged);
        QCOMPARE(PanelPlaceWithinText(wanted, QSize(423, 233), text), resized);
    }

    void progressPanelIsDraggedByItselfAndItsLineAndKeptInsideOnResize() {
        form_->ShowMemo();
        Panel1()->show();
        // The panel's first place in the window.
        QCOMPARE(Panel1()->pos(), QPoint(26, 47));
        auto send = [](QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button) {
            QMouseEvent event(type, at, target->mapToGlobal(at), button,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(target, &event);
        };
        // Grabbed by the progress line with the right button, by the panel
        // with the middle one; each move is taken relative to the grab.
        send(Label1(), QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton);
        send(Label1(), QEvent::MouseMove, QPoint(25, 15), Qt::RightButton);
        QCOMPARE(Panel1()->pos(), QPoint(46, 57));
        // A shift of (100, 100) would give (126, 147), kept at the limits (59, 68).
        send(Label1(), QEvent::MouseMove, QPoint(105, 105), Qt::RightButton);
        QCOMPARE(Panel1()->pos(), QPoint(59, 68));
        send(Label1(), QEvent::MouseButtonRelease, QPoint(105, 105), Qt::RightButton);
        send(Label1(), QEvent::MouseMove, QPoint(5, 5), Qt::NoButton);
        QCOMPARE(Panel1()->pos(), QPoint(59, 68));  // released: not dragging any more

        // Middle button at (200, 5) to (100, −500) is a shift of (−100, −505); from (59, 68) that
        // gives (−41, −437), held at (0, 0).
        send(Panel1(), QEvent::MouseButtonPress, QPoint(200, 5), Qt::MiddleButton);
        send(Panel1(), QEvent::MouseMove, QPoint(100, -500), Qt::MiddleButton);
        QCOMPARE(Panel1()->pos(), QPoint(0, 0));
        send(Panel1(), QEvent::MouseButtonRelease, QPoint(100, -500), Qt::MiddleButton);
        send(Panel1(), QEvent::MouseMove, QPoint(150, 50), Qt::NoButton);
        QCOMPARE(Panel1()->pos(), QPoint(0, 0));  // not dragging any more

        // Placed at the old limits, then the window shrinks to 400 × 250.
        Panel1()->move(59, 68);
        form_->resize(400, 250);
        // The text is now 399 wide and ends at 28 + 202 = 230.
        QCOMPARE(RichEdit1()->geometry(), QRect(1, 28, 399, 202));
        // Fitting pulls the panel back to 399 − 423 = −24 and 230 − 233 = −3, taken from the right
        // and bottom only.
        QCOMPARE(Panel1()->pos(), QPoint(399 - 423, 230 - 233));
        QCOMPARE(RbButton1()->geometry(), QRect(316 - 30, 1, 26, 23));
    }

    void aTextWithAVeryLongLineWrapsAnywhere() {
        // Word wrap lays out a line with nowhere to break in quadratic time:
        // a received one-line memo must not freeze the program.
        form_->SetMemoText("short\r\nlines");
        QCOMPARE(RichEdit1()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        // One 300,000-character line switches to wrapping anywhere, and the whole text is kept.
        form_->SetMemoText(QString(300'000, 'Q'));
        QCOMPARE(RichEdit1()->wordWrapMode(), QTextOption::WrapAnywhere);
        QCOMPARE(RichEdit1()->toPlainText().size(), 300'000);
    }

    void receivedTransferIsShownAsItArrives() {
        form_->ReceivedMemo = true;
        Arrival arrival(form_);
        IncomingMemo& incoming = arrival.handle;
        // The window stays hidden until there is a memo to show.
        QVERIFY(!form_->isVisible());

        // The text arrives with CR LF and is shown with plain line breaks.
        emit incoming.memoReceived("line one\r\nline two");
        QVERIFY(form_->isVisible());
        QCOMPARE(RichEdit1()->toPlainText(), QString("line one\nline two"));
        QCOMPARE(form_->windowTitle(), QString("bee - 127.0.0.1"));
        QCOMPARE(btnSend()->text(), QString("REPLY"));
        // A received memo turns Send into REPLY with its own colour.
        QCOMPARE(btnSend()->colors().defaultTo, QColor(255, 128, 64));
        QVERIFY(StatusPanel1()->text().endsWith(" 에 수신된 메시지"));
        QVERIFY(!Panel1()->isVisible());

        // The first file shows the progress panel with the open-folder button; OK waits until the
        // transfer ends.
        emit incoming.fileStarted(1, 3, "a.txt", "");
        QVERIFY(Panel1()->isVisible());
        QVERIFY(btnDIROPEN()->isVisible());
        QVERIFY(!btnOK()->isVisible());
        // 1024 of 4096 bytes: the bar shows 25, the line "a.txt [25%] (1K/4K)".
        emit incoming.progress(1024, 4096, 1);
        QCOMPARE(ProgressBar1()->value(), 25);
        QCOMPARE(Label1()->text(), QString("a.txt [25%] (1K/4K)"));
        emit incoming.fileFinished(1, true, "");
        emit incoming.fileStarted(2, 3, "b (1).png", "");
        emit incoming.fileFinished(2, false, "No space left on device");
        // Here the error text comes with the start, and the same reason ends the file.
        emit incoming.fileStarted(3, 3, "c.doc", "Permission denied");
        emit incoming.fileFinished(3, false, "Permission denied");
        emit incoming.progress(4096, 4096, 3);
        emit incoming.ended(IncomingMemo::Outcome::Complete);

        QCOMPARE(Memo2Lines(), (QStringList{
                                   "File 'a.txt' receiving ... ok",
                                   "File 'b (1).png' receiving ... failed: No space left on device",
                                   "File 'c.doc' receiving ... failed: Permission denied",
                               }));
        QCOMPARE(ProgressBar1()->value(), 100);
        QCOMPARE(Label1()->text(), QString("c.doc [100%] (4K/4K)"));
        // All three names are kept whatever became of the files; a received memo holds no paths.
        QCOMPARE(form_->FileNames, (QStringList{"a.txt", "b (1).png", "c.doc"}));
        QVERIFY(form_->FilePaths.isEmpty());
        QVERIFY(btnOK()->isVisible());
        QVERIFY(btnDIROPEN()->isVisible());
        QVERIFY(notices_.isEmpty());
        QVERIFY(form_->isVisible());

        // The folder button opens the session's download folder through the OpenUrl hook.
        QTest::mouseClick(btnDIROPEN(), Qt::LeftButton);
        QCOMPARE(opened_, QList<QUrl>{QUrl::fromLocalFile(dir_.filePath("DOWN"))});
        // OK only hides the panel.
        QTest::mouseClick(btnOK(), Qt::LeftButton);
        QVERIFY(!Panel1()->isVisible());
    }

    void receivedTransferEnds_data() {
        QTest::addColumn<IncomingMemo::Outcome>("outcome");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("staysOpen");
        // Complete and timed out end quietly. A broken transfer raises its notice and the window
        // goes; a refused one raises its notice but the window stays.
        QTest::newRow("complete") << IncomingMemo::Outcome::Complete << "" << true;
        QTest::newRow("timed out") << IncomingMemo::Outcome::TimedOut << "" << true;
        QTest::newRow("broken") << IncomingMemo::Outcome::Broken << IncomingMemo::BrokenText()
                                << false;
        QTest::newRow("refused") << IncomingMemo::Outcome::Refused << IncomingMemo::RefusedText()
                                 << true;
    }
    void receivedTransferEnds() {
        QFETCH(IncomingMemo::Outcome, outcome);
        QFETCH(QString, notice);
        QFETCH(bool, staysOpen);
        form_->ReceivedMemo = true;
        Arrival arrival(form_);
        emit arrival.handle.fileStarted(1, 1, "a.txt", "");
        emit arrival.handle.ended(outcome);
        QCOMPARE(notices_, notice.isEmpty() ? QStringList() : QStringList{notice});
        QCOMPARE(form_->isVisible(), staysOpen);
        // A window closed by its box is gone; the others stay.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(form_.isNull(), !staysOpen);
    }

    void aWindowOpenedLateShowsWhatOneOpenAllAlongShows() {
        // Two transfers bring the same; the window of the first follows it
        // from its start, the second's memo gets its window only after its
        // transfer has ended.
        form_->ReceivedMemo = true;
        Arrival live(form_);
        // No window for this one; the lambda below keeps the memo the inbox offers instead.
        Arrival held(nullptr);
        QPointer<InboxMemo> heldMemo;
        connect(&held.inbox, &MemoInbox::memoToShow, this,
                [&heldMemo](InboxMemo* memo) { heldMemo = memo; });
        // The same reports go through both transfers, so the live window and a late one have the
        // same events to show.
        for (IncomingMemo* t : {&live.handle, &held.handle}) {
            emit t->memoReceived("text\r\nmore");
            emit t->fileStarted(1, 3, "a.txt", "");
            emit t->progress(1024, 9000, 1);
            emit t->fileFinished(1, true, "");
            emit t->fileStarted(2, 3, "b.png", "Permission denied");
            emit t->fileFinished(2, false, "Permission denied");
            emit t->fileStarted(3, 3, "c (1).doc", "");
            emit t->progress(6144, 9000, 3);
            emit t->fileFinished(3, false, "No space left on device");
            emit t->ended(IncomingMemo::Outcome::Complete);
        }
        QCOMPARE(Memo2Lines(), (QStringList{
                                   "File 'a.txt' receiving ... ok",
                                   "File 'b.png' receiving ... failed: Permission denied",
                                   "File 'c (1).doc' receiving ... failed: No space left on device",
                               }));
        // 6144 of 9000 bytes: 6144 × 100 / 9000 is 68.27, shown as 68%, and 9000 / 1024 is 8.79,
        // shown as 8K.
        QCOMPARE(Label1()->text(), QString("c (1).doc [68%] (6K/8K)"));
        QVERIFY(btnOK()->isVisible());
        // The held memo has ended before any window follows it.
        QVERIFY(heldMemo && heldMemo->Ended());

        // Owned by the test, so it is destroyed when this function returns, before cleanup()
        // resets the session.
        std::unique_ptr<TFormMsg> late = std::make_unique<TFormMsg>(*session_);
        late->PeerName = form_->PeerName;
        late->PeerAddress = form_->PeerAddress;
        late->ReceivedMemo = true;
        // Following a memo that has already ended has to show everything the live window built up
        // step by step.
        late->Follow(heldMemo);
        QVERIFY(late->isVisible());
        QCOMPARE(Shown(late.get()), Shown(form_));
        QVERIFY(notices_.isEmpty());
    }

    void findsOnlyWebLinks_data() {
        QTest::addColumn<QString>("text");
        // Start and length are in UTF-16 units within the text.
        QTest::addColumn<QStringList>("links");  // "start:length:url"
        QTest::newRow("https in a sentence")
            << "see https://example.com/x now" << QStringList{"4:21:https://example.com/x"};
        QTest::newRow("www opens as http") << "www.x.org" << QStringList{"0:9:http://www.x.org"};
        // Closing punctuation after a link is dropped, a bracket pair inside the path is kept, and
        // the host is lower-cased; the path keeps its case.
        QTest::newRow("sentence end and brackets")
            << "(ftp://h.org/a). WWW.Y.ORG, http://w.org/a_(b)"
            << QStringList{"1:13:ftp://h.org/a", "17:9:http://www.y.org",
                           "28:18:http://w.org/a_(b)"};
        QTest::newRow("upper case scheme")
            << "HTTPS://A.ORG/X" << QStringList{"0:15:https://a.org/X"};
        QTest::newRow("no host") << "http:///x http://:80 http://@ http://a.b"
                                 << QStringList{"30:10:http://a.b"};
        // Only web schemes count: file and javascript give nothing.
        QTest::newRow("file scheme") << "file:///etc/passwd" << QStringList{};
        QTest::newRow("javascript") << "javascript:alert(1)" << QStringList{};
        // A link must begin a word: nothing glued after letters or after another scheme is found.
        QTest::newRow("inside other words")
            << "xhttp://a.org a.www.b.org javascript:http://a.org" << QStringList{};
        QTest::newRow("prefix alone") << "http:// www. www.." << QStringList{};
        QTest::newRow("Korean around")
            << "주소: http://가.kr/경로 입니다" << QStringList{"4:14:http://가.kr/경로"};
        QTest::newRow("glued to a word") << "주소는http://a.kr" << QStringList{};
    }
    void findsOnlyWebLinks() {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QStringList found;
        for (const TextLink& link : FindLinks(text))
            found << QString("%1:%2:%3")
                         .arg(link.start)
                         .arg(link.length)
                         .arg(LinkUrl(text, link).value_or(QUrl("none:")).toString());
        QCOMPARE(found, links);
    }

    void leftClickOnALinkOpensIt_data() {
        QTest::addColumn<QString>("text");
        // −1 clicks 40 pixels right of the end of the line, where no character lies.
        QTest::addColumn<int>("clickAt");  // character index; -1: right of the line's end
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << "see https://example.com/x now" << 12 << "https://example.com/x";
        // Index 24 is the link's last character, 4 + 21 − 1.
        QTest::newRow("on the last character")
            << "see https://example.com/x now" << 24 << "https://example.com/x";
        // Index 26 is the first letter of "now", after the space.
        QTest::newRow("next to the link") << "see https://example.com/x now" << 26 << "";
        QTest::newRow("www") << "www.x.org" << 2 << "http://www.x.org";
        QTest::newRow("past the line's end") << "www.x.org" << -1 << "";
        QTest::newRow("file") << "file:///etc/passwd" << 9 << "";
        QTest::newRow("javascript") << "javascript:alert('http://x')" << 3 << "";
    }
    void leftClickOnALinkOpensIt() {
        QFETCH(QString, text);
        QFETCH(int, clickAt);
        QFETCH(QString, opened);
        form_->ShowMemo();
        // Cursor geometry needs a laid-out, exposed window.
        QVERIFY(QTest::qWaitForWindowExposed(form_));
        RichEdit1()->setPlainText(text);
        QTextCursor cursor(RichEdit1()->document());
        cursor.setPosition(clickAt < 0 ? int(text.size()) : clickAt);
        const QRect at = RichEdit1()->cursorRect(cursor);
        // Two pixels right of the cursor's centre lands inside the character at that index, not on
        // the one before it.
        const QPoint point = at.center() + QPoint(clickAt < 0 ? 40 : 2, 0);
        QTest::mouseClick(RichEdit1()->viewport(), Qt::LeftButton, {}, point);
        QCOMPARE(opened_, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});

        // Whatever is drawn as a link is what a click would open.
        const QTextBlock block = RichEdit1()->document()->firstBlock();
        bool underlined = false;
        // The link underline is looked for among the layout's format ranges of the first block,
        // where the text sits.
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            underlined |= range.format.fontUnderline();
        QCOMPARE(underlined, !FindLinks(text).isEmpty());
    }
};

// QTEST_MAIN creates the application and runs every private slot; the moc include is needed
// because the Q_OBJECT class is defined in this file.
QTEST_MAIN(FormMsgTest)
#include "formmsg_test.moc"
