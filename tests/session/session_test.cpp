// The session without any window, on loopback: memo transfers from the
// session's own sends (or raw bytes) to its TCP port, landing in a private
// DOWN folder and in the memo inbox, and the announcement tick. Datagrams
// the session sends are captured, never sent.

#include "session/session.h"

#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "core/blockheader.h"
#include "core/codepage.h"
#include "core/datagram.h"
#include "session/incomingmemo.h"
#include "session/memoinbox.h"
#include "session/outgoingmemo.h"
#include "sockets/blockingsocket.h"
#include "loopback.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Records each datagram as its address, a space and its bytes instead of sending it, so a test can
// compare exactly what the session broadcast and where. The port is dropped. The host name and the
// address list are fixed, so results do not depend on the machine.
class CapturingTransport : public DatagramTransport {
public:
    void SendDatagram(const std::string& address, int, const std::string& bytes) override {
        sent.push_back(address + " " + bytes);
    }
    bool ReadHostName(std::string& name) override {
        name = "testhost";
        return true;
    }
    // Reports loopback as the machine's only address, the same address the tests' own datagrams
    // and connections come from.
    std::vector<std::string> LocalAddresses() override { return {"127.0.0.1"}; }
    std::vector<std::string> sent;
};

// What a received memo shows: its files and their ends, as a window would
// list them.
QStringList FileLines(const InboxMemo& memo) {
    // A file still receiving gets no suffix. A stored one gets " ok" and a failed one gets "
    // failed: " plus its error, e.g. "report (0).txt ok".
    QStringList lines;
    for (const InboxMemo::File& f : memo.Files()) {
        QString line = f.storedName;
        if (f.state == InboxMemo::File::State::Stored) line += " ok";
        if (f.state == InboxMemo::File::State::Failed) line += " failed: " + f.error;
        lines << line;
    }
    return lines;
}

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    // An absent file reads as "<missing>" rather than as empty bytes, so it can never match
    // expected content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Byte i is (i*31 + seed) & 0xFF, e.g. seed 1 gives 1, 32, 63, … The pattern repeats every 256
// bytes, so it catches swapped files (different seeds) and offsets that are not a multiple of 256.
QByteArray Pattern(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 31 + seed) & 0xFF);
    return bytes;
}

}  // namespace

class SessionTest : public QObject {
    Q_OBJECT

private:
    // One temporary folder for the whole test object holds the log, DOWN and the source files
    // written under out/. init empties only DOWN.
    QTemporaryDir dir_;
    CapturingTransport transport_;
    // Built by each test and destroyed in cleanup, so no session outlives its test.
    std::unique_ptr<Session> session_;
    // Memos the inbox handed to a window, in order.
    std::vector<QPointer<InboxMemo>> shown_;

    QString Down() const { return dir_.filePath("DOWN"); }

    // The 10 s default silence is far longer than any transfer here, so only tests that shorten it
    // see connections closed for silence.
    void MakeSession(int silenceMs = 10'000, int tickMs = kAnnounceIntervalMs) {
        SessionOptions options;
        // Port 0 lets the system pick a free UDP port. Tests reach it through DatagramPort().
        options.udpPort = 0;
        // The session's sends go to its own listener.
        {
            // Listening on port 0 yields a free port number, and the probe closes at the end of
            // the scope so the session can bind it. A fixed number is needed because the peer
            // transfer port is set from it before the session opens.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            options.tcpPort = probe.serverPort();
        }
        options.peerTransferPort = options.tcpPort;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        options.logFilePath = dir_.filePath("LOG.TXT").toStdString();
        options.transport = &transport_;
        options.downFolder = Down().toStdString();
        options.transferSilenceMs = silenceMs;
        options.announceIntervalMs = tickMs;
        session_ = std::make_unique<Session>(options);
        session_->Open();
        connect(session_.get(), &Session::memoArrived, this,
                [this](InboxMemo* memo) { shown_.push_back(memo); });
    }

    quint16 Port() const { return session_->TransferPort(); }

    // Checks the size and the QPointer first, so the answer is false rather than a crash before
    // the memo arrives or after the inbox has deleted it.
    bool ShownEnded(size_t i) const { return shown_.size() > i && shown_[i] && shown_[i]->Ended(); }

    // One datagram to the session's UDP port from 127.0.0.1.
    void SendDatagram(const std::string& bytes) {
        QUdpSocket peer;
        peer.writeDatagram(QByteArray(bytes.data(), qsizetype(bytes.size())),
                           QHostAddress::LocalHost, session_->DatagramPort());
    }

    // Writes raw bytes to the session's TCP port and closes (or not).
    void SendRaw(const QByteArray& bytes, bool close = true) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, Port());
        QVERIFY(socket.waitForConnected(3000));
        socket.write(bytes);
        QVERIFY(socket.waitForBytesWritten(3000));
        while (socket.bytesToWrite() > 0) QVERIFY(socket.waitForBytesWritten(3000));
        if (close)
            socket.disconnectFromHost();
        else
            socket.setSocketDescriptor(-1);
    }

    // Creates the parent folders under out/ and returns the path, or an empty string when the file
    // cannot be opened.
    QString WriteFile(const QString& name, const QByteArray& bytes) {
        QString path = dir_.filePath("out/" + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(bytes);
        return path;
    }

private slots:
    // Runs before each test. Emptying DOWN makes collision numbering and the listing of stored
    // files start from nothing.
    void init() {
        QDir(Down()).removeRecursively();
        shown_.clear();
        transport_.sent.clear();
    }
    void cleanup() { session_.reset(); }

    void memoAndFilesArriveByteForByte() {
        MakeSession();
        // One size is an exact multiple of 8192 and the other is an odd size of 1,500,001 bytes.
        const QByteArray first = Pattern(3 * 8192, 1), second = Pattern(1'500'001, 2);
        QStringList paths = {WriteFile("a/report.txt", first), WriteFile("b/보고서.bin", second)};
        QDir().mkpath(Down());
        QVERIFY(QFile::copy(paths[0], Down() + "/report.txt"));  // taken: the new one is numbered

        OutgoingMemo* send = session_->SendMemo(QStringLiteral("127.0.0.1"),
                                                QStringLiteral("첫 줄\n둘째 줄"), paths);
        QSignalSpy finished(send, &OutgoingMemo::finished);
        QSignalSpy sent(send, &OutgoingMemo::fileSent);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(finished[0][0].value<OutgoingMemo::Result>(), OutgoingMemo::Result::Completed);
        QCOMPARE(sent.count(), 2);
        // The session keeps the outcome in the event list.
        QVERIFY(QString::fromStdString(session_->EventLines().back()).contains("T>["));

        QTRY_VERIFY_WITH_TIMEOUT(ShownEnded(0), 10000);
        const InboxMemo& r = *shown_[0];
        QCOMPARE(r.Outcome(), IncomingMemo::Outcome::Complete);
        QCOMPARE(r.Text(), QStringLiteral("첫 줄\r\n둘째 줄"));  // CR LF on the wire
        // The copy placed in DOWN beforehand holds "report.txt", so the received file is stored as
        // "report (0).txt". The second name arrives unchanged.
        QCOMPARE(FileLines(r), QStringList({"report (0).txt ok", "보고서.bin ok"}));
        QCOMPARE(FileBytes(Down() + "/report (0).txt"), first);
        QCOMPARE(FileBytes(Down() + "/보고서.bin"), second);
        QCOMPARE(r.DoneBytes(), r.TotalBytes());  // the bar ends at 100
        // The total counts the senders' full paths, as the Windows copies do.
        qint64 total = 0;
        for (const QString& p : paths)
            total += 32 + qint64(ToAnsi(p.toStdString()).size()) + QFileInfo(p).size();
        QCOMPARE(r.TotalBytes(), total);
    }

    void brokenRefusedAndSilentConnections_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("close");
        QTest::addColumn<int>("outcome");  // -1: nothing to show, no window
        QTest::addColumn<QStringList>("files");

        // Builds the start of block 1 of 1, sized 32 plus the declared length, followed by the
        // given content. That content may be shorter than declared.
        auto fileBlock = [](const std::string& name, qint64 declared, const QByteArray& content) {
            std::string start = MakeFileBlockStart(1, 1, 32 + declared, name, declared);
            return QByteArray(start.data(), qsizetype(start.size())) + content;
        };
        // A lone 32-byte header of kind 3 whose block size covers only itself.
        BlockHeader kind3;
        kind3.kind = 3;
        kind3.blockBytes = 32;
        HeaderBytes k3 = EncodeBlockHeader(kind3);
        // 400 of 1000 declared bytes, then a close: the memo ends as Broken and the partial file
        // stays in DOWN.
        QTest::newRow("cut inside a file")
            << fileBlock("cut.bin", 1000, Pattern(400, 3)) << true
            << int(IncomingMemo::Outcome::Broken) << QStringList{"cut.bin"};
        QTest::newRow("kind 3") << QByteArray(k3.data(), 32) << true
                                << int(IncomingMemo::Outcome::Refused) << QStringList{};
        // 2^40 bytes are declared and 100 sent, then the connection stays open. The silence rule
        // ends it as TimedOut and the file is kept.
        QTest::newRow("2^40 bytes then silence")
            << fileBlock("huge.bin", qint64(1) << 40, Pattern(100, 4)) << false
            << int(IncomingMemo::Outcome::TimedOut) << QStringList{"huge.bin"};
        // Connects, sends nothing and stays open: no memo is ever shown.
        QTest::newRow("idle") << QByteArray() << false << -1 << QStringList{};
    }
    void brokenRefusedAndSilentConnections() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, close);
        QFETCH(int, outcome);
        QFETCH(QStringList, files);
        // A 300 ms silence ends quiet connections well inside the 5 s waits below.
        MakeSession(/*silenceMs=*/300);
        int fd = -1;
        {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, Port());
            QVERIFY(socket.waitForConnected(3000));
            socket.write(bytes);
            while (socket.bytesToWrite() > 0) QVERIFY(socket.waitForBytesWritten(3000));
            if (close) {
                socket.disconnectFromHost();
            } else {
                // The duplicate keeps the connection open after the QTcpSocket closes its own
                // descriptor at the end of the scope.
                fd = ::dup(int(socket.socketDescriptor()));  // stays open, says nothing
            }
        }
        if (outcome >= 0) {
            QTRY_VERIFY_WITH_TIMEOUT(ShownEnded(0), 5000);
            QCOMPARE(int(shown_[0]->Outcome()), outcome);
        }
        QStringList stored = QDir(Down()).entryList(QDir::Files);
        QCOMPARE(stored, files);
        if (fd >= 0) {
            // The session closed its end: the peer reads the end of the stream.
            char c;
            // With MSG_DONTWAIT, recv returns -1 while the connection is open but quiet, and
            // returns 0 only once the session has closed it. QTRY retries until then.
            QTRY_COMPARE_WITH_TIMEOUT(::recv(fd, &c, 1, MSG_DONTWAIT), ssize_t(0), 5000);
            ::close(fd);
        }
        if (outcome < 0) {
            // The connection has been closed by the silence rule: had it
            // entered the inbox, it would have by then.
            QCOMPARE(shown_.size(), size_t(0));
            QCOMPARE(session_->Inbox().WaitingCount(), size_t(0));
        }
    }

    void fiftyTransfersAtOnceAreAllServed() {
        MakeSession();
        constexpr int kCount = 50;
        QStringList paths;
        // Sizes differ per file, 200,000 to 200,049 bytes, so a file stored under another's name
        // would not match.
        for (int i = 0; i < kCount; ++i)
            paths << WriteFile(QString("many/f%1.bin").arg(i), Pattern(200'000 + i, i));
        int finished = 0;
        for (int i = 0; i < kCount; ++i) {
            OutgoingMemo* send = session_->SendMemo(QStringLiteral("127.0.0.1"), QString(), {paths[i]});
            connect(send, &OutgoingMemo::finished, this, [&] { ++finished; });
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished, kCount, 20000);
        // Every send has finished and the session counts none as running.
        QCOMPARE(session_->RunningSends(), 0);
        // 20 get a window, the rest wait; every file is stored all the same.
        QTRY_COMPARE_WITH_TIMEOUT(session_->Inbox().WaitingCount(),
                                  size_t(kCount - MemoInbox::kMaxOpenMemos), 20000);
        QCOMPARE(shown_.size(), size_t(MemoInbox::kMaxOpenMemos));
        // Every file is stored whole, including those whose memos only wait in the inbox.
        for (int i = 0; i < kCount; ++i)
            QCOMPARE(FileBytes(Down() + QString("/f%1.bin").arg(i)), FileBytes(paths[i]));
    }

    void sendToAClosedPortNamesAddressPortAndReason() {
        MakeSession();
        quint16 closedPort;
        {
            // The probe closes at the end of the scope, leaving a port nothing listens on, so the
            // connect is refused rather than left waiting.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        OutgoingMemo send(QStringLiteral("127.0.0.1"), closedPort);
        QSignalSpy failed(&send, &OutgoingMemo::connectFailed);
        QSignalSpy finished(&send, &OutgoingMemo::finished);
        send.Start(QStringLiteral("hello"), {});
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 8000);
        QCOMPARE(finished[0][0].value<OutgoingMemo::Result>(), OutgoingMemo::Result::ConnectFailed);
        QCOMPARE(failed.count(), 1);
        const QString message = failed[0][0].toString();
        QVERIFY2(message.contains(QString("127.0.0.1:%1").arg(closedPort)), qPrintable(message));
        QVERIFY2(message.contains("refused", Qt::CaseInsensitive), qPrintable(message));
        QVERIFY(!send.Running());
    }

    void datagramsAreCheckedWhole() {
        MakeSession();
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        const std::string longLine(8193 - 14, 'x');  // "REQ CHAT " + line + " [XX]" = 8193
        const std::string longChat = MakeChat(longLine);
        QCOMPARE(longChat.size(), size_t(8193));
        std::string padded = MakeChat(std::string(8192 - 14, 'y'));  // valid in its first 8192
        // Only the first 8192 bytes form a valid chat. The expected data-miss line shows the whole
        // datagram is checked, not a prefix.
        padded.resize(65'000, 'z');
        for (const std::string& d : {longChat, padded})
            peer.writeDatagram(QByteArray(d.data(), qsizetype(d.size())), QHostAddress::LocalHost,
                               session_->DatagramPort());
        // Skips the first 17 characters of each event line and keeps at most 40, so the comparison
        // ignores the start of the line.
        auto lines = [this] {
            QStringList out;
            for (const std::string& l : session_->EventLines())
                out << QString::fromStdString(l).mid(17).left(40);
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 2, 3000);
        // The 8193-byte chat is still accepted because it is valid as a whole.
        QVERIFY(lines()[0].startsWith("C<[무명]: xxxxxxxxxx"));
        QCOMPARE(lines()[1], QStringLiteral("! UDP DATA MISS (IP:127.0.0.1)"));
    }

    void ownEchoStartsTheTickWhichReannounces() {
        MakeSession(10'000, /*tickMs=*/50);
        session_->StartWithNickname("me");
        // Starting sends one announcement at once and leaves the tick off until the echo is heard.
        QCOMPARE(transport_.sent.size(), size_t(1));
        QVERIFY(!session_->AnnounceTimerActive());
        SendDatagram(MakeLoginRequest("me"));  // our own broadcast, heard back
        QTRY_VERIFY_WITH_TIMEOUT(session_->AnnounceTimerActive(), 3000);
        // With a 50 ms tick, at least two more datagrams follow. Every one is the same login
        // request to the broadcast address.
        QTRY_VERIFY_WITH_TIMEOUT(transport_.sent.size() >= 3, 2000);
        for (const std::string& s : transport_.sent)
            QCOMPARE(s, "255.255.255.255 " + MakeLoginRequest("me"));
    }

    void shutdownStopsTheTickAndTheServersBeforeTheLogout() {
        MakeSession(10'000, 50);
        session_->StartWithNickname("me");
        SendDatagram(MakeLoginRequest("me"));
        QTRY_VERIFY_WITH_TIMEOUT(session_->AnnounceTimerActive(), 3000);
        // Cleared so that only what Shutdown sends is left to compare.
        transport_.sent.clear();
        session_->Shutdown();
        QVERIFY(!session_->AnnounceTimerActive());
        QVERIFY(!session_->IsOpen());
        // By the time Shutdown returns, the tick has stopped, the session is closed and the logout
        // is the only datagram sent.
        QCOMPARE(transport_.sent, std::vector<std::string>{"255.255.255.255 " + MakeLogout("me")});
        QTest::qWait(200);  // no tick after the exit
        QCOMPARE(transport_.sent.size(), size_t(1));
    }

    // Exit while a memo is still connecting to a peer that never answers:
    // the session stops the send at once (reported as stopped, in the event
    // list) and goes without waiting for the connect's 5-second limit. A
    // plain connect to the same peer with a 4-second limit, started first,
    // is still waiting afterwards: nothing here waited for a time-out.
    void exitDuringAConnectNeverWaits() {
        UnansweredListener peer;
        SessionOptions options;
        options.udpPort = 0;
        // Port 0 works here because the sends go to peer.Port() through peerTransferPort, not to
        // the session's own listener.
        options.tcpPort = 0;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        options.logFilePath = dir_.filePath("LOG.TXT").toStdString();
        options.transport = &transport_;
        options.downFolder = Down().toStdString();
        options.peerTransferPort = quint16(peer.Port());
        session_ = std::make_unique<Session>(options);
        session_->Open();

        UniqueFd witnessStop(::eventfd(0, EFD_CLOEXEC));
        std::atomic<bool> witnessDone{false};
        // The witness connect has a 4 s limit and its error is ignored. witnessDone turns true
        // however it returns.
        std::thread witness([&] {
            try {
                ConnectTcp("127.0.0.1", peer.Port(), 4000, witnessStop.Get());
            } catch (const SocketError&) {
            }
            witnessDone = true;
        });
        // Wakes the witness through its eventfd and joins it on every way out, failed checks
        // included. Destroying a joinable std::thread would call std::terminate.
        auto endWitness = qScopeGuard([&] {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(witnessStop.Get(), &one, sizeof one);
            witness.join();
        });
        // One connect pending means the witness is waiting. Two, below, means the send is
        // connecting too.
        QTRY_COMPARE(ConnectsInProgressTo(peer.Port()), 1);

        session_->SendMemo(QStringLiteral("127.0.0.1"), QStringLiteral("hello"), {});
        QTRY_COMPARE(ConnectsInProgressTo(peer.Port()), 2);
        QElapsedTimer exit;
        exit.start();
        session_->Shutdown();
        // The stopped send is reported through the event list, so this waits for the line ending
        // "memo stopped".
        QTRY_VERIFY(!session_->EventLines().empty() &&
                    QString::fromStdString(session_->EventLines().back()).endsWith("memo stopped"));
        session_.reset();
        qInfo("exit during a connect took %lld ms", exit.elapsed());
        QVERIFY2(!witnessDone, "the exit waited for the connect to give up");
        // Back to one pending connect: the send's request has been withdrawn, and only the witness
        // still waits.
        QCOMPARE(ConnectsInProgressTo(peer.Port()), 1);
    }
};

QTEST_GUILESS_MAIN(SessionTest)
#include "session_test.moc"
