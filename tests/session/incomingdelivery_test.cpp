// Reports of an incoming connection reach the GUI thread in batches: the
// GUI thread's event queue holds at most one delivery per connection however
// many files arrive, every report comes in stream order, and when the GUI
// thread falls behind the serving thread waits instead of queueing without
// end.

#include <poll.h>
#include <sys/socket.h>

#include <QEvent>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

#include "core/blockheader.h"
#include "recorder.h"
#include "session/incomingmailbox.h"
#include "session/incomingmemo.h"
#include "session/incomingserver.h"
#include "sockets/blockingsocket.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Counts the queued calls delivered to an object.
class DeliveryCounter : public QObject {
public:
    explicit DeliveryCounter(QObject* watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++count;
        return false;
    }
};

IncomingMemo::Report Memo(const QString& text) {
    IncomingMemo::Report r{IncomingMemo::Report::Kind::Memo};
    r.text = text;
    return r;
}

// Pushes memos "0", "1", ... from a thread of its own.
class Pusher {
public:
    Pusher(IncomingMailbox& mailbox, int count)
        : thread_([this, &mailbox, count] {
              for (int i = 0; i < count; ++i) {
                  mailbox.Push(Memo(QString::number(i)));
                  ++pushed_;
              }
          }) {}
    ~Pusher() { Join(); }
    int Pushed() const { return pushed_; }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits, without running the GUI thread's events, until `n` are pushed.
    bool WaitForPushed(int n) {
        for (int i = 0; i < 20'000 && pushed_ < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pushed_ >= n;
    }

private:
    std::atomic<int> pushed_{0};
    std::thread thread_;
};

QStringList Numbers(int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) out << "memo " + QString::number(i);
    return out;
}

}  // namespace

class IncomingDeliveryTest : public QObject {
    Q_OBJECT

private slots:
    // 20,000 empty files from one peer while the GUI thread is busy
    // elsewhere: one delivery brings every report.
    void manyTinyFilesCostTheGuiThreadOneDelivery() {
        QTemporaryDir dir;
        IncomingServer server(dir.filePath("DOWN").toStdString());
        IncomingMemo handle(QStringLiteral("127.0.0.1"));
        DeliveryCounter deliveries(&handle);
        auto recorded = Record(&handle, this);

        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        UniqueFd peer(pair[0]);
        QVERIFY(server.Add(pair[1], &handle));

        constexpr int kFiles = 20'000;
        const int64_t total = int64_t(kFiles) * 32;
        std::string stream;
        for (int i = 1; i <= kFiles; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%05d", i);
            stream += MakeFileBlockStart(kFiles, i, total, name, 0);
        }
        std::thread writer([&] {
            SocketSink(peer.Get()).Write(stream.data(), stream.size());
            ::shutdown(peer.Get(), SHUT_WR);
        });
        // The server closes its end when the stream is done, right before
        // it queues the last report. Until then the GUI thread runs no
        // events at all.
        pollfd end{peer.Get(), POLLIN, 0};
        char byte;
        QCOMPARE(::poll(&end, 1, 120'000), 1);
        QCOMPARE(::recv(peer.Get(), &byte, 1, 0), ssize_t(0));
        writer.join();
        QCOMPARE(deliveries.count, 0);

        QCoreApplication::sendPostedEvents();
        QCOMPARE(deliveries.count, 1);
        QVERIFY(recorded->events.size() >= 2 * kFiles);
        QTRY_VERIFY(recorded->ended);
        QVERIFY2(deliveries.count <= 2, qPrintable(QString::number(deliveries.count)));
        QCOMPARE(recorded->events.size(), qsizetype(2 * kFiles + 1));
        QCOMPARE(recorded->events.first(), QStringLiteral("start 1/20000 f00001"));
        QCOMPARE(recorded->events[2 * 777], QStringLiteral("start 778/20000 f00778"));
        QCOMPARE(recorded->events[2 * 777 + 1], QStringLiteral("done 778 ok"));
        QCOMPARE(recorded->events.last(), QStringLiteral("ended Complete"));
        QVERIFY2(recorded->progressCount <= kFiles + 1, "at most one progress signal per file");
        QCOMPARE(recorded->lastDone, total);
        QCOMPARE(recorded->lastTotal, total);
    }

    void aFullQueueHoldsThePusherUntilTheGuiThreadTakesIt() {
        IncomingMemo handle(QStringLiteral("a"));
        auto recorded = Record(&handle, this);
        auto gate = std::make_shared<MailboxGate>();
        auto mailbox = std::make_shared<IncomingMailbox>(&handle, gate, 100);
        Pusher pusher(*mailbox, 1000);
        QVERIFY(pusher.WaitForPushed(100));
        QCOMPARE(pusher.Pushed(), 100);  // and waits there

        QTRY_COMPARE(pusher.Pushed(), 1000);
        QTRY_COMPARE(recorded->events.size(), qsizetype(1000));
        QCOMPARE(recorded->events, Numbers(1000));
    }

    void anOpenGateLetsAWaitingPusherGoOn() {
        IncomingMemo handle(QStringLiteral("a"));
        DeliveryCounter deliveries(&handle);
        auto recorded = Record(&handle, this);
        auto gate = std::make_shared<MailboxGate>();
        auto mailbox = std::make_shared<IncomingMailbox>(&handle, gate, 100);
        Pusher pusher(*mailbox, 1000);
        QVERIFY(pusher.WaitForPushed(100));
        gate->Open();
        pusher.Join();  // without the GUI thread taking anything
        QCOMPARE(pusher.Pushed(), 1000);

        QCoreApplication::sendPostedEvents();
        QCOMPARE(deliveries.count, 1);
        QCOMPARE(recorded->events, Numbers(1000));
    }

    // The window shows only the latest figures: a progress report nobody
    // has seen yet is updated in place, never one behind another report.
    void waitingProgressIsReplacedNotQueued() {
        IncomingMemo handle(QStringLiteral("a"));
        QStringList seen;
        connect(&handle, &IncomingMemo::progress, this, [&](qint64 done, qint64 total, int index) {
            seen << QString("progress %1/%2 #%3").arg(done).arg(total).arg(index);
        });
        connect(&handle, &IncomingMemo::memoReceived, this,
                [&](const QString& text) { seen << "memo " + text; });
        auto mailbox = std::make_shared<IncomingMailbox>(&handle, std::make_shared<MailboxGate>());
        mailbox->PushProgress(1, 10, 1);
        mailbox->PushProgress(2, 10, 1);
        mailbox->Push(Memo("x"));
        mailbox->PushProgress(3, 10, 1);
        mailbox->PushProgress(4, 10, 2);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(seen, QStringList({"progress 2/10 #1", "memo x", "progress 4/10 #2"}));
    }

    // A slot that runs a nested event loop does not let later reports
    // overtake the rest of the batch it is part of.
    void aNestedEventLoopKeepsTheOrder() {
        IncomingMemo handle(QStringLiteral("a"));
        auto mailbox = std::make_shared<IncomingMailbox>(&handle, std::make_shared<MailboxGate>());
        QStringList seen;
        connect(&handle, &IncomingMemo::memoReceived, this, [&](const QString& text) {
            seen << text;
            if (text == "first") {
                mailbox->Push(Memo("third"));
                QCoreApplication::processEvents();
            }
        });
        mailbox->Push(Memo("first"));
        mailbox->Push(Memo("second"));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(seen, QStringList({"first", "second", "third"}));
    }
};

QTEST_GUILESS_MAIN(IncomingDeliveryTest)
#include "incomingdelivery_test.moc"
