#include "session/incomingserver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "core/incomingtransfer.h"
#include "session/incomingmemo.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(40);
constexpr size_t kReadBufferBytes = 1 << 20;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// One connection: its socket, its transfer and the reports for its window.
struct Connection final : IncomingObserver {
    Connection(int fd, IncomingMemo* handle, const std::string& downFolder)
        : fd(fd), handle(handle), transfer(downFolder, *this) {}

    template <typename F>
    void Post(F&& f) {
        QMetaObject::invokeMethod(handle, std::forward<F>(f), Qt::QueuedConnection);
    }

    void PostProgress() {
        lastProgress = Clock::now();
        const qint64 done = transfer.DoneBytes(), total = transfer.TotalBytes();
        const int index = transfer.FileIndex();
        IncomingMemo* h = handle;
        Post([h, done, total, index] { emit h->progress(done, total, index); });
    }

    void MemoReceived(const std::string& text) override {
        IncomingMemo* h = handle;
        QString shown = Q(text);
        Post([h, shown] { emit h->memoReceived(shown); });
    }
    void FileStarted(const FileStartInfo& info) override {
        IncomingMemo* h = handle;
        const int index = info.fileIndex, count = info.fileCount;
        const QString name = Q(info.fileName.empty() ? info.receivedName : info.fileName);
        const QString error = Q(info.error);
        Post([h, index, count, name, error] { emit h->fileStarted(index, count, name, error); });
        PostProgress();
        fileIndex = index;
    }
    void FileFinished(bool ok, const std::string& error) override {
        PostProgress();
        IncomingMemo* h = handle;
        const int index = fileIndex;
        const QString reason = Q(error);
        Post([h, index, ok, reason] { emit h->fileFinished(index, ok, reason); });
    }

    void End(IncomingMemo::Outcome outcome) {
        ::close(fd);
        fd = -1;
        PostProgress();
        IncomingMemo* h = handle;
        Post([h, outcome] { emit h->ended(outcome); });
    }

    int fd;
    IncomingMemo* handle;
    IncomingTransfer transfer;
    int fileIndex = 0;
    Clock::time_point lastHeard = Clock::now();
    Clock::time_point lastProgress = Clock::now();
};

}  // namespace

struct IncomingServer::Loop {
    Loop(std::string downFolder, int silenceMs)
        : downFolder(std::move(downFolder)),
          silence(std::chrono::milliseconds(silenceMs)),
          wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          buffer(kReadBufferBytes) {
        thread = std::thread([this] { Run(); });
    }

    ~Loop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        Wake();
        thread.join();
        for (auto& c : connections) {
            c->transfer.Abort();
            c->End(IncomingMemo::Outcome::TimedOut);
        }
        for (auto& [fd, handle] : pending) ::close(fd);
        ::close(wakeFd);
    }

    void Wake() {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    void Run() {
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                for (auto& [fd, handle] : pending)
                    connections.push_back(std::make_unique<Connection>(fd, handle, downFolder));
                pending.clear();
                open = connections.size();
            }

            const auto now = Clock::now();
            auto wait = std::chrono::milliseconds(-1);
            fds.clear();
            fds.push_back({wakeFd, POLLIN, 0});
            for (auto& c : connections) {
                fds.push_back({c->fd, POLLIN, 0});
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c->lastHeard +
                                                                                  silence - now);
                if (left.count() < 0) left = std::chrono::milliseconds(0);
                if (wait.count() < 0 || left < wait) wait = left;
            }
            // A little past the deadline, so the silent connection is due.
            int timeout = wait.count() < 0 ? -1 : int(wait.count()) + 1;
            int ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0 && errno != EINTR) return;

            if (fds[0].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
            }
            size_t i = 1;
            for (auto it = connections.begin(); it != connections.end(); ++i) {
                Connection& c = **it;
                bool done = ready > 0 && fds[i].revents ? Serve(c) : Expired(c);
                it = done ? connections.erase(it) : std::next(it);
            }
            open = connections.size();
        }
    }

    // Reads what is there; true when the connection has ended.
    bool Serve(Connection& c) {
        ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
        if (n <= 0) {  // the peer closed, or the connection broke
            TransferOutcome outcome = c.transfer.Finish();
            c.End(outcome == TransferOutcome::kComplete  ? IncomingMemo::Outcome::Complete
                  : outcome == TransferOutcome::kRefused ? IncomingMemo::Outcome::Refused
                                                         : IncomingMemo::Outcome::Broken);
            return true;
        }
        c.lastHeard = Clock::now();
        if (!c.transfer.Feed(buffer.data(), size_t(n))) {
            c.End(IncomingMemo::Outcome::Refused);
            return true;
        }
        if (c.lastHeard - c.lastProgress >= kProgressInterval && c.transfer.FileIndex() > 0)
            c.PostProgress();
        return false;
    }

    bool Expired(Connection& c) {
        if (Clock::now() - c.lastHeard < silence) return false;
        c.transfer.Abort();
        c.End(IncomingMemo::Outcome::TimedOut);
        return true;
    }

    const std::string downFolder;
    const Clock::duration silence;
    const int wakeFd;
    std::vector<char> buffer;
    std::list<std::unique_ptr<Connection>> connections;  // the loop's own

    std::mutex mutex;  // guards what the GUI thread hands over
    std::vector<std::pair<int, IncomingMemo*>> pending;
    std::atomic<size_t> open{0};  // connections the loop serves
    bool stopping = false;

    std::thread thread;
};

IncomingServer::IncomingServer(std::string downFolder, int silenceMs)
    : loop_(std::make_unique<Loop>(std::move(downFolder), silenceMs)) {}

IncomingServer::~IncomingServer() = default;

bool IncomingServer::Add(int descriptor, IncomingMemo* handle) {
    {
        std::lock_guard lock(loop_->mutex);
        if (loop_->pending.size() + loop_->open >= kMaxConnections) {
            ::close(descriptor);
            return false;
        }
        loop_->pending.emplace_back(descriptor, handle);
    }
    loop_->Wake();
    return true;
}

}  // namespace tolvane
