// When the receiving server's poll thread fails, nothing is left to watch
// the connections: the failure is reported once (standard error and the
// owner's handler), every open connection, idle or in the middle of a file,
// is closed with its files and ends as Failed, and new ones are refused.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "core/blockheader.h"
#include "core/downfolder.h"
#include "recorder.h"
#include "session/incomingmemo.h"
#include "session/incomingserver.h"
#include "sockets/blockingsocket.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Standard error goes to a file while this lives.
class CapturedStderr {
public:
    explicit CapturedStderr(const QString& path)
        : path_(path),
          saved_(::dup(2)),
          file_(::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600)) {
        ::dup2(file_, 2);
    }
    ~CapturedStderr() { Restore(); }
    QStringList Lines() {
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    void Restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(file_);
        saved_ = -1;
    }

private:
    QString path_;
    int saved_, file_;
};

// The failures the owner's handler was told of.
struct Failures {
    std::mutex mutex;
    std::vector<std::string> reasons;
    IncomingServer::FailureHandler Handler() {
        return [this](const std::string& reason) {
            std::lock_guard lock(mutex);
            reasons.push_back(reason);
        };
    }
    std::vector<std::string> Reasons() {
        std::lock_guard lock(mutex);
        return reasons;
    }
};

// A connected pair: the server gets one end, the test plays the peer.
struct Peer {
    UniqueFd ours, theirs;
    Peer() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
            ours = UniqueFd(pair[0]);
            theirs = UniqueFd(pair[1]);
        }
    }
    void Send(const std::string& bytes) {
        SocketSink(ours.Get()).Write(bytes.data(), bytes.size());
    }
    // True once the server has closed its end.
    bool Closed() {
        pollfd p{ours.Get(), POLLIN, 0};
        char c;
        return ::poll(&p, 1, 0) == 1 && ::recv(ours.Get(), &c, 1, MSG_DONTWAIT) == 0;
    }
};

// Descriptors of this process open on `path`.
int OpenOn(const std::string& path) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path) ++count;
    }
    return count;
}

}  // namespace

class IncomingServerFailureTest : public QObject {
    Q_OBJECT

private slots:
    void aFailingPollEndsEveryConnectionOnce() {
        QTemporaryDir dir;
        const std::string down = dir.filePath("DOWN").toStdString();
        CapturedStderr err(dir.filePath("stderr.txt"));
        Failures failures;
        std::atomic<bool> breakPoll{false};
        IncomingServerHooks hooks;
        hooks.poll = [&](pollfd* fds, nfds_t count, int timeout) {
            if (breakPoll) {
                errno = ENOMEM;
                return -1;
            }
            return ::poll(fds, count, timeout);
        };
        IncomingServer server(down, 10'000, failures.Handler(), hooks);

        // One connection in the middle of a file, one that has said nothing.
        Peer inFile, idle;
        IncomingMemo inFileHandle(QStringLiteral("a")), idleHandle(QStringLiteral("b"));
        auto inFileRecord = Record(&inFileHandle, this);
        auto idleRecord = Record(&idleHandle, this);
        QVERIFY(server.Add(inFile.theirs.Release(), &inFileHandle));
        QVERIFY(server.Add(idle.theirs.Release(), &idleHandle));
        inFile.Send(MakeFileBlockStart(1, 1, 100'000, "part.bin", 100'000) +
                    std::string(1000, 'x'));
        const std::string part = down + "/part.bin";
        QTRY_VERIFY(QFile(QString::fromStdString(part)).size() == 1000);

        // The next wake-up of the poll thread (a third connection) fails.
        breakPoll = true;
        Peer late;
        IncomingMemo lateHandle(QStringLiteral("c"));
        auto lateRecord = Record(&lateHandle, this);
        QVERIFY(server.Add(late.theirs.Release(), &lateHandle));

        for (auto* r : {&inFileRecord, &idleRecord, &lateRecord})
            QTRY_VERIFY_WITH_TIMEOUT((*r)->ended, 5000);
        const QString reason = QStringLiteral("incoming transfers stopped: poll failed: ") +
                               QString::fromStdString(SystemErrorText(ENOMEM));
        QCOMPARE(inFileRecord->events, QStringList({"start 1/1 part.bin", "ended Failed"}));
        QCOMPARE(idleRecord->events, QStringList({"ended Failed"}));
        QCOMPARE(lateRecord->events, QStringList({"ended Failed"}));
        for (IncomingMemo* handle : {&inFileHandle, &idleHandle, &lateHandle})
            QCOMPARE(handle->FailureReason(), reason);
        for (Peer* peer : {&inFile, &idle, &late}) QVERIFY(peer->Closed());
        QCOMPARE(OpenOn(part), 0);
        QCOMPARE(QFile(QString::fromStdString(part)).size(), qint64(1000));  // what came stays

        // Later connections are refused, and closed.
        Peer refused;
        IncomingMemo refusedHandle(QStringLiteral("d"));
        QVERIFY(!server.Add(refused.theirs.Release(), &refusedHandle));
        QVERIFY(refused.Closed());

        err.Restore();
        QCOMPARE(failures.Reasons(), std::vector<std::string>{reason.toStdString()});
        QCOMPARE(err.Lines(), QStringList{"Tolvane: " + reason});
        // Nothing more arrives for any of them.
        QCoreApplication::processEvents();
        QCOMPARE(
            inFileRecord->events.size() + idleRecord->events.size() + lateRecord->events.size(),
            qsizetype(4));
    }

    void noWakeUpDescriptorIsAFailureToo() {
        QTemporaryDir dir;
        CapturedStderr err(dir.filePath("stderr.txt"));
        Failures failures;
        // The lowest free descriptor number becomes the limit: the server's
        // first eventfd cannot be made.
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit limited = saved;
        limited.rlim_cur = rlim_t(lowestFree);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limited), 0);
        auto server = std::make_unique<IncomingServer>(dir.filePath("DOWN").toStdString(), 10'000,
                                                       failures.Handler());
        ::setrlimit(RLIMIT_NOFILE, &saved);

        QTRY_COMPARE(failures.Reasons().size(), size_t(1));
        const std::string reason = "incoming transfers stopped: cannot make an event descriptor: " +
                                   SystemErrorText(EMFILE);
        QCOMPARE(failures.Reasons()[0], reason);
        Peer refused;
        IncomingMemo handle(QStringLiteral("a"));
        QVERIFY(!server->Add(refused.theirs.Release(), &handle));
        QVERIFY(refused.Closed());
        server.reset();
        err.Restore();
        QCOMPARE(err.Lines(), QStringList{QString::fromStdString("Tolvane: " + reason)});
    }
};

QTEST_GUILESS_MAIN(IncomingServerFailureTest)
#include "incomingserver_failure_test.moc"
