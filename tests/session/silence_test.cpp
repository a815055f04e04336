// Connections that say nothing for the silence time are closed and end as
// TimedOut, also in the middle of a file (which keeps what came). Hundreds
// falling silent together are closed by the poll thread itself: no thread is
// started for them.

#include <sys/socket.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>

#include "core/blockheader.h"
#include "recorder.h"
#include "session/incomingmemo.h"
#include "session/incomingserver.h"
#include "sockets/blockingsocket.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

int ThreadsOfThisProcess() {
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator()));
}

struct SilentPeer {
    UniqueFd ours;
    std::unique_ptr<IncomingMemo> handle = std::make_unique<IncomingMemo>(QStringLiteral("x"));
    std::shared_ptr<Recorded> recorded;
};

}  // namespace

class SilenceTest : public QObject {
    Q_OBJECT

private slots:
    void silentConnectionsEndWithoutAThreadEach() {
        QTemporaryDir dir;
        const std::string down = dir.filePath("DOWN").toStdString();
        IncomingServer server(down, /*silenceMs=*/300);
        const int threadsBefore = ThreadsOfThisProcess();

        constexpr int kSilent = 200;
        std::vector<SilentPeer> peers(kSilent);
        for (SilentPeer& p : peers) {
            int pair[2];
            QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            p.ours = UniqueFd(pair[0]);
            p.recorded = Record(p.handle.get(), this);
            QVERIFY(server.Add(pair[1], p.handle.get()));
        }
        for (SilentPeer& p : peers) QTRY_VERIFY_WITH_TIMEOUT(p.recorded->ended, 10000);
        for (SilentPeer& p : peers) QCOMPARE(p.recorded->events, QStringList{"ended TimedOut"});
        // The poll thread is the only one the server has started.
        QCOMPARE(ThreadsOfThisProcess(), threadsBefore);
    }

    void aConnectionSilentInAFileKeepsWhatCame() {
        QTemporaryDir dir;
        IncomingServer server(dir.filePath("DOWN").toStdString(), /*silenceMs=*/300);
        IncomingMemo handle(QStringLiteral("x"));
        auto recorded = Record(&handle, this);
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        UniqueFd ours(pair[0]);
        QVERIFY(server.Add(pair[1], &handle));
        const std::string start = MakeFileBlockStart(1, 1, 1 << 20, "half.bin", 1 << 20);
        SocketSink(ours.Get()).Write(start.data(), start.size());
        SocketSink(ours.Get()).Write(std::string(5000, 'h').data(), 5000);

        QTRY_VERIFY_WITH_TIMEOUT(recorded->ended, 10000);
        QCOMPARE(recorded->events, QStringList({"start 1/1 half.bin", "ended TimedOut"}));
        QFile half(dir.filePath("DOWN/half.bin"));
        QVERIFY(half.open(QIODevice::ReadOnly));
        QCOMPARE(half.readAll(), QByteArray(5000, 'h'));
        char c;
        QCOMPARE(::recv(ours.Get(), &c, 1, 0), ssize_t(0));  // closed on our side
    }
};

QTEST_GUILESS_MAIN(SilenceTest)
#include "silence_test.moc"
