// WorkerPool: a job that blocks holds up no other job while the pool may
// still start threads; beyond its limit jobs wait for a free thread; idle
// threads end; shutting down runs what was handed in.

#include "session/workerpool.h"

#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

// Jobs wait here until the test lets them go.
class Latch {
public:
    // Counts itself before blocking so the test can poll Waiting() to know every job is parked;
    // the predicate also makes a Wait after Open return at once.
    void Wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        released_.wait(lock, [this] { return open_; });
        --waiting_;
    }
    int Waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // Setting open_ under the mutex means a waiter cannot miss the wakeup; the latch never closes
    // again.
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    int waiting_ = 0;
    bool open_ = false;
};

// The order in which things happened, across threads.
class Journal {
public:
    void Add(const QString& what) {
        std::lock_guard lock(mutex_);
        lines_ << what;
    }
    QStringList Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    QStringList lines_;
};

}  // namespace

class WorkerPoolTest : public QObject {
    Q_OBJECT

private slots:
    // Three jobs park their threads, yet a fourth still runs, so the pool (limit 8) must have
    // started a fourth thread.
    void aBlockedJobHoldsUpNoOther() {
        Latch stuck;
        std::atomic<bool> quickRan{false};
        WorkerPool pool(8, 10s);
        // Declared after the pool, the guard runs first on any exit, including a failed check, so
        // parked jobs are let go before the pool is destroyed.
        auto release = qScopeGuard([&] { stuck.Open(); });
        for (int i = 0; i < 3; ++i) QVERIFY(pool.Submit([&] { stuck.Wait(); }));
        QTRY_COMPARE(stuck.Waiting(), 3);
        QVERIFY(pool.Submit([&] { quickRan = true; }));
        QTRY_VERIFY(quickRan.load());
        QCOMPARE(pool.Threads(), size_t(4));
    }

    void beyondTheLimitJobsWaitForAFreeThread() {
        Latch stuck;
        Journal journal;
        WorkerPool pool(2, 10s);
        auto release = qScopeGuard([&] { stuck.Open(); });
        for (int i = 0; i < 2; ++i)
            QVERIFY(pool.Submit([&] {
                stuck.Wait();
                journal.Add("stuck job ended");
            }));
        QTRY_COMPARE(stuck.Waiting(), 2);
        // With limit 2 and both threads parked, the third job is accepted but queued: no new
        // thread starts, and the journal shows it ran only after a stuck job ended.
        QVERIFY(pool.Submit([&] { journal.Add("third job ran"); }));
        QCOMPARE(pool.Threads(), size_t(2));
        stuck.Open();
        QTRY_COMPARE(journal.Lines().size(), 3);
        QCOMPARE(journal.Lines().front(), QStringLiteral("stuck job ended"));
    }

    void idleThreadsEnd() {
        WorkerPool pool(8, 50ms);
        Latch stuck;
        for (int i = 0; i < 3; ++i) QVERIFY(pool.Submit([&] { stuck.Wait(); }));
        QTRY_COMPARE(stuck.Waiting(), 3);
        QCOMPARE(pool.Threads(), size_t(3));
        stuck.Open();
        // Once released, all three threads sit idle past the 50 ms timeout and end.
        QTRY_COMPARE(pool.Threads(), size_t(0));
        // and a new job starts a thread again
        std::atomic<bool> ran{false};
        QVERIFY(pool.Submit([&] { ran = true; }));
        QTRY_VERIFY(ran.load());
    }

    void shutdownRunsWhatWasHandedInAndTakesNothingMore() {
        Latch stuck;
        std::atomic<int> ran{0};
        WorkerPool pool(1, 10s);
        QVERIFY(pool.Submit([&] { stuck.Wait(); }));
        QTRY_COMPARE(stuck.Waiting(), 1);
        // The single thread is parked, so these two jobs wait in the queue.
        for (int i = 0; i < 2; ++i) QVERIFY(pool.Submit([&] { ++ran; }));
        // Shutdown gets its own thread because the check after join shows it returns only once the
        // queued jobs have run.
        std::thread closing([&] { pool.Shutdown(); });
        stuck.Open();
        closing.join();
        QCOMPARE(ran.load(), 2);
        // After shutdown, Submit refuses the job.
        QVERIFY(!pool.Submit([&] { ++ran; }));
        QCOMPARE(pool.Threads(), size_t(0));
    }
};

QTEST_GUILESS_MAIN(WorkerPoolTest)
#include "workerpool_test.moc"
