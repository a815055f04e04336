// File content that the server moves from the socket straight into the file
// (splice) arrives byte for byte; where the file system takes no splice the
// bytes go the ordinary way; a write that fails part way fails that file
// only, keeps what fitted, and the next file still arrives.

#include <fcntl.h>
#include <sys/resource.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <thread>

#include "core/blockheader.h"
#include "core/downfolder.h"
#include "core/filesink.h"
#include "loopback.h"
#include "recorder.h"
#include "session/incomingmemo.h"
#include "session/incomingserver.h"
#include "sockets/blockingsocket.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7919 + size_t(seed)) >> 3);
    return bytes;
}

QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The process may write files of at most `bytes` while this lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, signal_);
    }

private:
    rlimit saved_{};
    void (*signal_)(int);
};

}  // namespace

class SpliceTest : public QObject {
    Q_OBJECT

private slots:
    void filesArriveWhicheverWayTheirBytesTake_data() {
        QTest::addColumn<QString>("disk");
        QTest::newRow("spliced") << "plain";
        // Splice refuses a file opened for appending (EINVAL), as it refuses
        // file systems that cannot take it.
        QTest::newRow("no splice into the file") << "append";
        QTest::newRow("the first file hits a size limit") << "limited";
    }
    void filesArriveWhicheverWayTheirBytesTake() {
        QFETCH(QString, disk);
        constexpr size_t kLimit = 700'000;
        const std::string big = Pattern(3'000'000, 1), small = Pattern(300'001, 2);
        const int64_t total = 2 * 32 + int64_t(big.size() + small.size());
        const std::string stream = MakeFileBlockStart(2, 1, total, "big.bin", int64_t(big.size())) +
                                   big + MakeFileBlockStart(2, 2, total, "small.bin",
                                                            int64_t(small.size())) + small;

        QTemporaryDir dir;
        IncomingServerHooks hooks;
        if (disk == "append") {
            hooks.fileSink = [](int fd, const std::string&) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
                return MakeDescriptorSink(fd);
            };
        }
        std::unique_ptr<FileSizeLimit> limit;
        if (disk == "limited") limit = std::make_unique<FileSizeLimit>(kLimit);
        IncomingServer server(dir.filePath("DOWN").toStdString(), 10'000, {}, hooks);
        IncomingMemo handle(QStringLiteral("127.0.0.1"));
        auto recorded = Record(&handle, this);

        LoopbackListener listener;
        UniqueFd sender = ConnectTcp("127.0.0.1", listener.Port());
        QVERIFY(server.Add(listener.Accept().Release(), &handle));
        std::thread writer([&] {
            SocketSink(sender.Get()).Write(stream.data(), stream.size());
            sender.Reset();
        });
        QTRY_VERIFY_WITH_TIMEOUT(recorded->ended, 20000);
        writer.join();
        limit.reset();

        const QString tooLarge = QString::fromStdString(SystemErrorText(EFBIG));
        QCOMPARE(recorded->events,
                 QStringList({"start 1/2 big.bin",
                              disk == "limited" ? "done 1 failed " + tooLarge : "done 1 ok",
                              "start 2/2 small.bin", "done 2 ok", "ended Complete"}));
        const QByteArray bigStored = Contents(dir.filePath("DOWN/big.bin"));
        if (disk == "limited")
            QCOMPARE(bigStored, QByteArray::fromStdString(big.substr(0, kLimit)));
        else
            QVERIFY(bigStored == QByteArray::fromStdString(big));
        QVERIFY(Contents(dir.filePath("DOWN/small.bin")) == QByteArray::fromStdString(small));
        QCOMPARE(recorded->lastDone, total);
    }
};

QTEST_GUILESS_MAIN(SpliceTest)
#include "splice_test.moc"
