// The memo inbox on its own: the window limit, the waiting order, the byte
// budget and what a memo that waited shows when its window opens. Transfer
// handles are driven by hand, as the receiving thread would drive them.

#include "session/memoinbox.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

using namespace tolvane;

namespace {

// Each test fills this many windows first, so that any memo added after them has to wait.
constexpr int kMax = MemoInbox::kMaxOpenMemos;

// Keeps, in signal order, every memo the inbox shows and every name it drops, so shown.back() is
// always the memo that most recently got a window.
struct Fixture {
    MemoInbox inbox;
    std::vector<InboxMemo*> shown;
    QStringList dropped;
    Fixture() {
        QObject::connect(&inbox, &MemoInbox::memoToShow,
                         [this](InboxMemo* memo) { shown.push_back(memo); });
        QObject::connect(&inbox, &MemoInbox::memoDropped,
                         [this](const QString& name) { dropped << name; });
    }
    IncomingMemo* Transfer(const QString& name) {
        // The handle is a child of the inbox, so the inbox's object tree deletes it along with the
        // fixture.
        auto* handle = new IncomingMemo(QStringLiteral("10.0.0.9"), &inbox);
        inbox.AddTransfer(handle, name, QStringLiteral("10.0.0.9"));
        return handle;
    }
};

}  // namespace

class MemoInboxTest : public QObject {
    Q_OBJECT

private slots:
    // kMax - 1 datagram memos leave one window free. t1 takes it with its first memo text. t2's
    // file start and d-last then both wait, in that order, so each release opens exactly one of
    // them in turn.
    void datagramAndTransferMemosShareTheWindowLimitAndWaitInArrivalOrder() {
        Fixture f;
        for (int i = 0; i < kMax - 1; ++i)
            f.inbox.AddDatagramMemo(QString("d%1").arg(i), "10.0.0.1", "text");
        // A connection that brought nothing yet takes no window.
        IncomingMemo* quiet = f.Transfer("quiet");
        IncomingMemo* first = f.Transfer("t1");
        IncomingMemo* second = f.Transfer("t2");
        QCOMPARE(f.shown.size(), size_t(kMax - 1));
        emit first->memoReceived("hello");
        emit second->fileStarted(1, 1, "a.bin", QString());
        f.inbox.AddDatagramMemo("d-last", "10.0.0.1", "late");
        QCOMPARE(f.shown.size(), size_t(kMax));
        QCOMPARE(f.shown.back()->PeerName(), QString("t1"));
        QCOMPARE(f.inbox.WaitingCount(), size_t(2));

        // An idle connection that ends with nothing never enters.
        emit quiet->ended(IncomingMemo::Outcome::TimedOut);
        QCOMPARE(f.inbox.WaitingCount(), size_t(2));

        f.inbox.Release(f.shown.front());
        QCOMPARE(f.shown.back()->PeerName(), QString("t2"));
        // After the first release, shown holds kMax + 1 entries; index 1 is still the datagram
        // memo d1, which is open.
        f.inbox.Release(f.shown[1]);
        QCOMPARE(f.shown.back()->PeerName(), QString("d-last"));
        QCOMPARE(f.inbox.WaitingCount(), size_t(0));
        // Two windows were released and two waiting memos took them, so the open count is back at
        // the limit.
        QCOMPARE(f.inbox.OpenCount(), kMax);
    }

    // Every window is taken, so the transfer waits the whole time. Each of its signals must be
    // kept and shown once a window opens, down to the last progress figures of 100/100.
    void aMemoThatWaitedShowsWhatArrivedMeanwhile() {
        Fixture f;
        for (int i = 0; i < kMax; ++i) f.inbox.AddDatagramMemo("d", "10.0.0.1", "x");
        IncomingMemo* t = f.Transfer("peer");
        emit t->memoReceived("memo text");
        emit t->fileStarted(1, 3, "a.bin", QString());
        emit t->progress(10, 100, 1);
        emit t->fileFinished(1, true, QString());
        // A file may start with an error already known; it stays in startError, apart from the
        // error given at its finish.
        emit t->fileStarted(2, 3, "b.bin", "Permission denied");
        emit t->fileFinished(2, false, "Permission denied");
        emit t->fileStarted(3, 3, "c.bin", QString());
        emit t->fileFinished(3, false, "No space left on device");
        emit t->progress(100, 100, 3);
        emit t->ended(IncomingMemo::Outcome::Complete);
        QCOMPARE(f.inbox.WaitingCount(), size_t(1));

        f.inbox.Release(f.shown.front());
        InboxMemo* memo = f.shown.back();
        QCOMPARE(memo->PeerName(), QString("peer"));
        QCOMPARE(memo->Text(), QString("memo text"));
        QVERIFY(memo->Ended());
        QCOMPARE(memo->Outcome(), IncomingMemo::Outcome::Complete);
        QCOMPARE(memo->DoneBytes(), 100);
        QCOMPARE(memo->TotalBytes(), 100);
        const auto& files = memo->Files();
        QCOMPARE(files.size(), size_t(3));
        QCOMPARE(files[0].state, InboxMemo::File::State::Stored);
        QCOMPARE(files[1].startError, QString("Permission denied"));
        QCOMPARE(files[2].state, InboxMemo::File::State::Failed);
        QCOMPARE(files[2].error, QString("No space left on device"));
        QVERIFY(files[2].startError.isEmpty());
    }

    // Each row ends a transfer that brought nothing. Only Broken and Refused still get a window,
    // so the user sees that something went wrong.
    void brokenOrRefusedTransfersShowTheirBoxEvenWithoutContent_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("shown");
        QTest::newRow("complete") << int(IncomingMemo::Outcome::Complete) << false;
        QTest::newRow("timed out") << int(IncomingMemo::Outcome::TimedOut) << false;
        QTest::newRow("broken") << int(IncomingMemo::Outcome::Broken) << true;
        QTest::newRow("refused") << int(IncomingMemo::Outcome::Refused) << true;
    }
    void brokenOrRefusedTransfersShowTheirBoxEvenWithoutContent() {
        QFETCH(int, outcome);
        QFETCH(bool, shown);
        Fixture f;
        IncomingMemo* t = f.Transfer("peer");
        emit t->ended(IncomingMemo::Outcome(outcome));
        QCOMPARE(f.shown.size(), size_t(shown ? 1 : 0));
    }

    void pastTheBudgetAMemoKeepsOnlyItsEventLine() {
        Fixture f;
        // The windows are filled first, so every big memo below has to wait and count against the
        // byte budget.
        for (int i = 0; i < kMax; ++i) f.inbox.AddDatagramMemo("d", "10.0.0.1", "x");
        // Each memo holds 1 MiB of text (UTF-16): 16 fit the budget.
        const QString big(512 * 1024, QLatin1Char('m'));
        // big holds 512 Ki characters at two bytes each, so fits is the budget divided by 1 MiB.
        // The three memos past it are dropped in arrival order.
        const int fits = int(MemoInbox::kMaxWaitingBytes / (big.size() * 2));
        for (int i = 0; i < fits + 3; ++i) f.inbox.AddDatagramMemo(QString("w%1").arg(i), "a", big);
        QCOMPARE(f.inbox.WaitingCount(), size_t(fits));
        QCOMPARE(f.dropped, QStringList({QString("w%1").arg(fits), QString("w%1").arg(fits + 1),
                                         QString("w%1").arg(fits + 2)}));
        QVERIFY(f.inbox.WaitingBytes() <= MemoInbox::kMaxWaitingBytes);

        // Room again once a waiting memo has its window.
        f.inbox.Release(f.shown.front());
        f.inbox.AddDatagramMemo("again", "a", big);
        QCOMPARE(f.inbox.WaitingCount(), size_t(fits));
        QVERIFY(f.dropped.size() == 3);
    }

    // Names of 200 characters cost 400 bytes each, and 1000 files more than the budget can list
    // are sent. The memo must then stop listing names but still count them, so that listed plus
    // unlisted equals every file sent.
    void aWaitingTransferWithEndlessFilesStaysWithinTheBudget() {
        Fixture f;
        for (int i = 0; i < kMax; ++i) f.inbox.AddDatagramMemo("d", "10.0.0.1", "x");
        IncomingMemo* t = f.Transfer("flood");
        const QString name(200, QLatin1Char('n'));
        const int count = int(MemoInbox::kMaxWaitingBytes / (name.size() * 2)) + 1000;
        for (int i = 1; i <= count; ++i) {
            emit t->fileStarted(i, count, name, QString());
            emit t->fileFinished(i, true, QString());
        }
        QVERIFY(f.inbox.WaitingBytes() <= MemoInbox::kMaxWaitingBytes);
        f.inbox.Release(f.shown.front());
        InboxMemo* memo = f.shown.back();
        QVERIFY(memo->FilesNotListed() > 0);
        QCOMPARE(int(memo->Files().size()) + memo->FilesNotListed(), count);
        // Shown now: what comes next is listed again.
        emit t->fileStarted(count + 1, count + 1, "last.bin", QString());
        QCOMPARE(memo->Files().back().storedName, QString("last.bin"));
    }
};

// Runs the tests under a QCoreApplication; no GUI is needed.
QTEST_GUILESS_MAIN(MemoInboxTest)
#include "memoinbox_test.moc"
