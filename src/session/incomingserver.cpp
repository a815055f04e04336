#include "session/incomingserver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/downfolder.h"
#include "core/incomingtransfer.h"
#include "session/incomingmailbox.h"
#include "session/incomingmemo.h"
#include "session/splicepipe.h"
#include "session/workerpool.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr auto kProgressInterval = milliseconds(40);
constexpr size_t kReadBufferBytes = 1 << 20;
// How long a worker keeps a drained connection, waiting for more, before it
// hands it back to the poll thread: a transfer in full flow stays on its
// thread instead of going through the poll thread after every read.
constexpr auto kLinger = milliseconds(200);
// File content still to come in a block from which on it is spliced from
// the socket into the file rather than read and written.
constexpr int64_t kSpliceFromBytes = 64 * 1024;
// A worker idle this long ends.
constexpr auto kWorkerIdleLimit = milliseconds(5000);

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Makes an eventfd readable (none: when it could not be made).
void Signal(int eventFd) {
    if (eventFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(eventFd, &one, sizeof one);
}

// One connection: its socket, its transfer and the reports for its window.
// Owned by the poll thread while idle, by one worker while busy.
struct Connection final : IncomingObserver {
    using Report = IncomingMemo::Report;

    Connection(int fd, IncomingMemo* handle, const std::string& downFolder,
               const FileSinkFactory& fileSink, std::shared_ptr<MailboxGate> gate)
        : fd(fd),
          handle(handle),
          mailbox(std::make_shared<IncomingMailbox>(handle, std::move(gate))),
          transfer(downFolder, *this, fileSink) {}

    void ReportProgress(bool mayWait = true) {
        lastProgress = Clock::now();
        mailbox->PushProgress(transfer.DoneBytes(), transfer.TotalBytes(), transfer.FileIndex(),
                              mayWait);
    }

    void MemoReceived(const std::string& text) override {
        Report r{Report::Kind::Memo};
        r.text = Q(text);
        mailbox->Push(std::move(r));
    }
    void FileStarted(const FileStartInfo& info) override {
        Report r{Report::Kind::FileStarted};
        r.fileIndex = info.fileIndex;
        r.fileCount = info.fileCount;
        r.text = Q(info.fileName.empty() ? info.receivedName : info.fileName);
        r.error = Q(info.error);
        mailbox->Push(std::move(r));
        ReportProgress();
        fileIndex = info.fileIndex;
    }
    void FileFinished(bool ok, const std::string& error) override {
        ReportProgress();
        Report r{Report::Kind::FileFinished};
        r.fileIndex = fileIndex;
        r.ok = ok;
        r.error = Q(error);
        mailbox->Push(std::move(r));
    }

    // Closes the socket (the transfer has closed its files) and queues the
    // last reports. They never wait for room: the poll thread ends silent
    // connections itself and must not wait for the GUI thread.
    void End(IncomingMemo::Outcome outcome, const std::string& reason = {}) {
        ::close(fd);
        fd = -1;
        ReportProgress(false);
        Report r{Report::Kind::Ended};
        r.outcome = outcome;
        r.text = Q(reason);
        mailbox->Push(std::move(r), false);
    }
    // Closes the file and the socket and queues ended(Failed).
    void EndWithFailure(const std::string& reason) {
        transfer.Abort();
        End(IncomingMemo::Outcome::Failed, reason);
    }
    bool Ended() const { return fd < 0; }

    int fd;
    IncomingMemo* handle;
    std::shared_ptr<IncomingMailbox> mailbox;
    IncomingTransfer transfer;
    int fileIndex = 0;
    Clock::time_point lastHeard = Clock::now();
    Clock::time_point lastProgress = Clock::now();

    // A splice into a file failed: read and write instead.
    bool noSplice = false;

    // The poll thread's own.
    bool busy = false;
    std::list<std::unique_ptr<Connection>>::iterator position;
};

}  // namespace

struct IncomingServer::Loop {
    Loop(std::string downFolder, int silenceMs, FailureHandler onFailure, Hooks hooks)
        : downFolder(std::move(downFolder)),
          silence(milliseconds(silenceMs)),
          linger(std::min(kLinger, milliseconds(silenceMs))),
          onFailure(std::move(onFailure)),
          hooks(std::move(hooks)),
          wakeFd(MakeEventFd()),
          stopFd(MakeEventFd()),
          pool(kMaxConnections, kWorkerIdleLimit) {
        try {
            thread = std::thread([this] { Run(); });
        } catch (const std::system_error& e) {
            Fail(std::string("cannot start its thread: ") + e.what());
        }
    }

    // An eventfd, or -1 with the reason kept for the poll thread to report.
    int MakeEventFd() {
        const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0 && setupError.empty())
            setupError = "cannot make an event descriptor: " + SystemErrorText(errno);
        return fd;
    }

    ~Loop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        // The GUI thread, here, drains no mailbox any more: no thread may
        // wait for it.
        gate->Open();
        Signal(stopFd);
        Signal(wakeFd);
        if (thread.joinable()) thread.join();
        // Every worker sees the stop, hands its connection back and ends.
        pool.Shutdown();
        for (auto& c : connections) {
            if (c->Ended()) continue;
            c->transfer.Abort();
            c->End(IncomingMemo::Outcome::TimedOut);
        }
        for (auto& [fd, handle] : pending) ::close(fd);
        if (wakeFd >= 0) ::close(wakeFd);
        if (stopFd >= 0) ::close(stopFd);
    }

    void Run() {
        if (!setupError.empty()) return Fail(setupError);
        std::vector<pollfd> fds;
        std::vector<Connection*> polled;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                for (auto& [fd, handle] : pending) {
                    // Reads never wait (splice has no per-call flag for
                    // the socket's side).
                    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
                        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
                    connections.push_back(
                        std::make_unique<Connection>(fd, handle, downFolder, hooks.fileSink, gate));
                    connections.back()->position = std::prev(connections.end());
                }
                pending.clear();
                for (Connection* c : returned) c->busy = false;
                returned.clear();
                for (Connection* c : finished) connections.erase(c->position);
                finished.clear();
                open = connections.size();
            }

            const auto now = Clock::now();
            auto wait = milliseconds(-1);
            fds.clear();
            polled.clear();
            fds.push_back({wakeFd, POLLIN, 0});
            for (auto& c : connections) {
                if (c->busy) continue;
                fds.push_back({c->fd, POLLIN, 0});
                polled.push_back(c.get());
                auto left = std::chrono::duration_cast<milliseconds>(c->lastHeard + silence - now);
                if (left.count() < 0) left = milliseconds(0);
                if (wait.count() < 0 || left < wait) wait = left;
            }
            // A little past the deadline, so the silent connection is due.
            const int timeout = wait.count() < 0 ? -1 : int(wait.count()) + 1;
            const int ready = hooks.poll ? hooks.poll(fds.data(), fds.size(), timeout)
                                         : ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return Fail("poll failed: " + SystemErrorText(errno));
            }
            if (fds[0].revents & (POLLERR | POLLNVAL)) return Fail("its wake-up descriptor failed");
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                if (::read(wakeFd, &count, sizeof count) < 0 && errno != EAGAIN && errno != EINTR)
                    return Fail("cannot read its wake-up descriptor: " + SystemErrorText(errno));
            }
            const auto after = Clock::now();
            for (size_t i = 0; i < polled.size(); ++i) {
                Connection& c = *polled[i];
                if (fds[i + 1].revents != 0) {
                    Dispatch(c, Work::kServe);
                } else if (after - c.lastHeard >= silence) {
                    // Closing a file may wait for the disk; closing a socket
                    // does not, and hundreds of silent connections ending
                    // at once must not start as many threads.
                    if (c.transfer.HasOpenFile()) {
                        Dispatch(c, Work::kExpire);
                    } else {
                        c.busy = true;
                        Expire(c);
                    }
                }
            }
        }
    }

    enum class Work { kServe, kExpire };

    // Hands the connection to a worker. When no thread at all can be had,
    // the poll thread does the work itself, as well as it can.
    void Dispatch(Connection& c, Work work) {
        c.busy = true;
        auto job = [this, &c, work](bool onWorker) {
            if (work == Work::kServe)
                Serve(c, onWorker);
            else
                Expire(c);
        };
        if (!pool.Submit([job] { job(true); })) job(false);
    }

    // Reads and feeds until the socket has been quiet for the linger time
    // (on the poll thread: until it is drained), the connection ends or the
    // server stops.
    void Serve(Connection& c, bool mayLinger) {
        thread_local std::vector<char> buffer(kReadBufferBytes);
        thread_local SplicePipe pipe;
        for (;;) {
            if (stopping.load(std::memory_order_relaxed) || failed.load(std::memory_order_relaxed))
                return HandBack(c);
            const IncomingTransfer::DirectWrite target = c.transfer.DirectTarget();
            const bool splice =
                target.fd >= 0 && target.bytes >= kSpliceFromBytes && !c.noSplice && pipe.Usable();
            const ssize_t n = splice ? SpliceContent(c, target, pipe, buffer)
                                     : ::recv(c.fd, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                c.lastHeard = Clock::now();
                if (!splice && !c.transfer.Feed(buffer.data(), size_t(n))) {
                    c.End(IncomingMemo::Outcome::Refused);
                    return Finished(c);
                }
                if (c.lastHeard - c.lastProgress >= kProgressInterval && c.transfer.FileIndex() > 0)
                    c.ReportProgress();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!mayLinger || !MoreWithin(c.fd, linger)) return HandBack(c);
                continue;
            }
            // The peer closed, or the connection broke.
            const TransferOutcome outcome = c.transfer.Finish();
            c.End(outcome == TransferOutcome::kComplete  ? IncomingMemo::Outcome::Complete
                  : outcome == TransferOutcome::kRefused ? IncomingMemo::Outcome::Refused
                                                         : IncomingMemo::Outcome::Broken);
            return Finished(c);
        }
    }

    // Moves file content that is waiting on the socket straight into the
    // file; returns what recv would (bytes taken, 0 at the end, -1). When the
    // file does not take them all (a file system that cannot splice, a full
    // disk), the rest goes the ordinary way, through the file's sink, which
    // meets and reports a real failure as for any write; this connection
    // reads and writes from then on.
    static ssize_t SpliceContent(Connection& c, const IncomingTransfer::DirectWrite& target,
                                 SplicePipe& pipe, std::vector<char>& buffer) {
        const SplicePipe::Moved moved = pipe.Move(c.fd, target.fd, size_t(target.bytes));
        if (moved.taken <= 0) return moved.taken;
        c.transfer.WroteDirectly(moved.written);
        if (moved.writeError == 0) return moved.taken;
        c.noSplice = true;
        for (size_t left = size_t(moved.taken) - moved.written; left > 0;) {
            const size_t got = pipe.Drain(buffer.data(), std::min(left, buffer.size()));
            if (got == 0) {
                // Bytes of the stream are lost: nothing after them can be
                // framed, so the connection ends as a broken one.
                errno = EIO;
                return -1;
            }
            c.transfer.Feed(buffer.data(), got);
            left -= got;
        }
        return moved.taken;
    }

    // True when `fd` has something to read (or has closed) within `time`;
    // false on quiet, on a stop, or when the wait fails.
    bool MoreWithin(int fd, milliseconds time) {
        pollfd watch[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int ready;
        do {
            ready = ::poll(watch, 2, int(time.count()));
        } while (ready < 0 && errno == EINTR);
        return ready > 0 && watch[0].revents != 0 && watch[1].revents == 0;
    }

    void Expire(Connection& c) {
        c.transfer.Abort();
        c.End(IncomingMemo::Outcome::TimedOut);
        Finished(c);
    }

    // The worker is done with the connection for now; the poll thread
    // watches it again, or, when it has failed, the worker ends it.
    void HandBack(Connection& c) {
        std::string reason;
        {
            std::lock_guard lock(mutex);
            if (!failed) {
                returned.push_back(&c);
                Signal(wakeFd);
                return;
            }
            reason = failureReason;
        }
        c.EndWithFailure(reason);
        Finished(c);
    }

    // Receiving cannot go on: says so once, ends every connection the poll
    // thread holds (workers end theirs in HandBack) and refuses new ones.
    void Fail(const std::string& what) {
        const std::string reason = "incoming transfers stopped: " + what;
        std::fprintf(stderr, "Tolvane: %s\n", reason.c_str());
        if (onFailure) onFailure(reason);
        std::vector<std::pair<int, IncomingMemo*>> orphans;
        {
            std::lock_guard lock(mutex);
            failureReason = reason;
            failed = true;
            orphans.swap(pending);
            for (Connection* c : returned) c->busy = false;
            returned.clear();
        }
        for (auto& c : connections)
            if (!c->busy && !c->Ended()) c->EndWithFailure(reason);
        IncomingMemo::Report ended{IncomingMemo::Report::Kind::Ended};
        ended.outcome = IncomingMemo::Outcome::Failed;
        ended.text = Q(reason);
        for (auto& [fd, handle] : orphans) {
            ::close(fd);
            std::make_shared<IncomingMailbox>(handle, gate)->Push(ended);
        }
    }

    // The connection has ended; the poll thread forgets it. The worker must
    // not touch it after this.
    void Finished(Connection& c) {
        {
            std::lock_guard lock(mutex);
            finished.push_back(&c);
        }
        Signal(wakeFd);
    }

    const std::string downFolder;
    const Clock::duration silence;
    const milliseconds linger;
    const FailureHandler onFailure;
    const Hooks hooks;
    std::string setupError;  // why a descriptor could not be made
    const std::shared_ptr<MailboxGate> gate = std::make_shared<MailboxGate>();
    // Wakes the poll thread.
    const int wakeFd;
    // Readable once the server stops: ends the workers' lingering waits.
    const int stopFd;
    // The poll thread's own.
    std::list<std::unique_ptr<Connection>> connections;

    // Guards what the other threads hand over to the poll thread.
    std::mutex mutex;
    std::vector<std::pair<int, IncomingMemo*>> pending;  // from Add
    std::vector<Connection*> returned;                   // from workers: idle again
    std::vector<Connection*> finished;                   // from workers: ended
    std::atomic<size_t> open{0};                         // connections the loop serves
    std::atomic<bool> stopping{false};
    std::atomic<bool> failed{false};  // set once, with failureReason
    std::string failureReason;

    WorkerPool pool;
    std::thread thread;
};

IncomingServer::IncomingServer(std::string downFolder, int silenceMs, FailureHandler onFailure,
                               Hooks hooks)
    : loop_(std::make_unique<Loop>(std::move(downFolder), silenceMs, std::move(onFailure),
                                   std::move(hooks))) {}

IncomingServer::~IncomingServer() = default;

bool IncomingServer::Add(int descriptor, IncomingMemo* handle) {
    {
        std::lock_guard lock(loop_->mutex);
        if (loop_->failed || loop_->pending.size() + loop_->open >= kMaxConnections) {
            ::close(descriptor);
            return false;
        }
        loop_->pending.emplace_back(descriptor, handle);
    }
    Signal(loop_->wakeFd);
    return true;
}

}  // namespace tolvane
