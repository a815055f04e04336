// OutgoingMemo on loopback: whatever the send is doing (waiting for a peer
// that never answers the connection request, or blocked writing to one that
// reads nothing), Stop() and the destructor end it at once, and a send ended
// that way reports Stopped, never a failure.

#include "session/outgoingmemo.h"

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "loopback.h"
#include "sockets/blockingsocket.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// A plain connect to the same unanswering peer with a shorter time limit
// than OutgoingMemo's own (5 s). While it is still waiting, a send started
// after it cannot have reached its own limit: whatever ended that send, it
// was not the connect giving up.
class ConnectWitness {
public:
    explicit ConnectWitness(int port)
        : stopFd_(::eventfd(0, EFD_CLOEXEC)), thread_([this, port] {
              try {
                  ConnectTcp("127.0.0.1", port, 4000, stopFd_);
              } catch (const SocketError& e) {
                  error_ = e.what();
              }
              done_ = true;
          }) {}
    ~ConnectWitness() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
        thread_.join();
        ::close(stopFd_);
    }
    bool StillWaiting() const { return !done_; }

private:
    int stopFd_;
    std::atomic<bool> done_{false};
    std::string error_;
    std::thread thread_;
};

}  // namespace

class OutgoingMemoTest : public QObject {
    Q_OBJECT

private slots:
    void endsAtOnceWhileConnecting_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("Stop()") << false;
        QTest::newRow("destroyed") << true;
    }
    void endsAtOnceWhileConnecting() {
        QFETCH(bool, destroy);
        UnansweredListener peer;
        ConnectWitness witness(peer.Port());
        QTRY_COMPARE(ConnectsInProgressTo(peer.Port()), 1);

        auto send = std::make_unique<OutgoingMemo>(QStringLiteral("127.0.0.1"), peer.Port());
        QSignalSpy finished(send.get(), &OutgoingMemo::finished);
        QSignalSpy connectFailed(send.get(), &OutgoingMemo::connectFailed);
        QSignalSpy failed(send.get(), &OutgoingMemo::failed);
        send->Start(QStringLiteral("hello"), {});
        QTRY_COMPARE(ConnectsInProgressTo(peer.Port()), 2);  // the send is connecting now

        if (destroy) {
            send.reset();
        } else {
            send->Stop();
            // A connect that ran into its limit would finish too, 5 s later,
            // as ConnectFailed.
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
            QCOMPARE(finished[0][0].value<OutgoingMemo::Result>(), OutgoingMemo::Result::Stopped);
            QVERIFY(!send->Running());
        }
        QVERIFY2(witness.StillWaiting(), "the send ended only when its connect gave up");
        QCOMPARE(connectFailed.count(), 0);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(ConnectsInProgressTo(peer.Port()), 1);  // the send's request is withdrawn
    }

    void stopsAtOnceWhileBlockedInAWrite() {
        QTemporaryDir dir;
        QFile big(dir.filePath("big.bin"));
        // Far more than the two sockets' buffers hold; sparse, so it costs no disk.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(256) << 20));
        big.close();

        LoopbackListener peer;
        OutgoingMemo send(QStringLiteral("127.0.0.1"), peer.Port());
        QSignalSpy finished(&send, &OutgoingMemo::finished);
        QSignalSpy failed(&send, &OutgoingMemo::failed);
        QSignalSpy started(&send, &OutgoingMemo::fileStarted);
        send.Start(QString(), {big.fileName()});
        UniqueFd reader = peer.Accept();  // and never reads
        QVERIFY(reader.Get() >= 0);

        // The send is stuck once nothing more reaches the peer for a while.
        int lastQueued = -1, unchanged = 0;
        auto stuck = [&] {
            int queued = 0;
            ::ioctl(reader.Get(), FIONREAD, &queued);
            unchanged = queued > 0 && queued == lastQueued ? unchanged + 1 : 0;
            lastQueued = queued;
            return unchanged >= 3;
        };
        QTRY_VERIFY_WITH_TIMEOUT(stuck(), 20000);
        QCOMPARE(started.count(), 1);

        send.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(finished[0][0].value<OutgoingMemo::Result>(), OutgoingMemo::Result::Stopped);
        QCOMPARE(failed.count(), 0);
    }
};

QTEST_GUILESS_MAIN(OutgoingMemoTest)
#include "outgoingmemo_test.moc"
