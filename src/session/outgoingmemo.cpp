#include "session/outgoingmemo.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/outgoingtransfer.h"
#include "sockets/blockingsocket.h"

namespace tolvane {

namespace {
constexpr int kConnectTimeoutMs = 5000;
constexpr int kProgressIntervalMs = 40;  // a steady rate, whatever the wire's speed
}  // namespace

// Everything the sending thread shares with the GUI thread. The thread posts
// its reports to the OutgoingMemo, which outlives it: the destructor joins.
struct OutgoingMemo::Worker final : TransferObserver {
    explicit Worker(OutgoingMemo& owner)
        : owner(owner), stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Worker() override {
        if (stopFd >= 0) ::close(stopFd);
    }

    void Run(const std::string& address, quint16 port) {
        UniqueFd fd;
        try {
            // Without a stop descriptor (none could be made) Stop() waits for
            // the connect's own time limit, as it did before.
            fd = ConnectTcp(address, port, kConnectTimeoutMs, stopFd);
        } catch (const std::exception& e) {
            // A connect given up because of Stop() is no failure to show.
            if (stop) {
                Finish(Result::Stopped);
                return;
            }
            const QString message = QString::fromStdString(e.what());
            Post([this, message] { emit owner.connectFailed(message); });
            Finish(Result::ConnectFailed);
            return;
        }
        {
            std::lock_guard lock(fdMutex);
            connectedFd = fd.Get();
        }
        TransferResult result = TransferResult::Stopped;
        if (!stop) {
            SocketSink sink(fd.Get());
            result = transfer->Run(sink, *this, stop);
        }
        // A write that the stop's shutdown woke fails: the send was stopped,
        // it did not fail.
        if (stop && result == TransferResult::Failed) result = TransferResult::Stopped;
        {
            std::lock_guard lock(fdMutex);
            connectedFd = -1;
        }
        fd.Reset();  // the peer sees the end of the stream here
        // A write that failed because Stop() shut the connection down is a
        // stop, not a failure: nothing was reported for it.
        Finish(result == TransferResult::Completed ? Result::Completed
               : failureReported                   ? Result::Failed
                                                   : Result::Stopped);
    }

    // Stops before the next chunk. A connect in progress ends at once (its
    // wait watches stopFd); a send blocked on a peer that reads nothing is
    // woken by shutting the connection down.
    void RequestStop() {
        stop = true;
        if (stopFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(stopFd, &one, sizeof one);
        }
        std::lock_guard lock(fdMutex);
        if (connectedFd >= 0) ::shutdown(connectedFd, SHUT_RDWR);
    }

    // TransferObserver, on the sending thread.
    void SendStart(int fileIndex, const std::string& bareName) override {
        const QString name = QString::fromStdString(bareName);
        Post([this, fileIndex, name] {
            emit owner.fileStarted(fileIndex, name);
            owner.ReportProgress();
        });
    }
    void SendEnd(int fileIndex) override {
        Post([this, fileIndex] {
            owner.ReportProgress();
            emit owner.fileSent(fileIndex);
        });
    }
    void Failed(const std::string& message, const std::string& detail) override {
        // After Stop() a write fails because the connection was shut down
        // on purpose; the user asked for the end and gets no error for it.
        if (stop) return;
        failureReported = true;
        const QString m = QString::fromStdString(message);
        const QString d = QString::fromStdString(detail);
        Post([this, m, d] { emit owner.failed(m, d); });
    }

    template <typename F>
    void Post(F&& f) {
        QMetaObject::invokeMethod(&owner, std::forward<F>(f), Qt::QueuedConnection);
    }

    void Finish(Result result) {
        Post([this, result] {
            if (thread.joinable()) thread.join();  // it has nothing left to do
            owner.progressTimer_->stop();
            owner.ReportProgress();
            emit owner.finished(result);
        });
    }

    OutgoingMemo& owner;
    std::unique_ptr<OutgoingTransfer> transfer;
    std::atomic<bool> stop{false};
    bool failureReported = false;  // the sending thread's own
    const int stopFd;              // readable once a stop was asked for; -1 when none
    std::mutex fdMutex;
    int connectedFd = -1;
    std::thread thread;
};

OutgoingMemo::OutgoingMemo(QString peerAddress, quint16 port, QObject* parent)
    : QObject(parent),
      peerAddress_(std::move(peerAddress)),
      port_(port),
      progressTimer_(new QTimer(this)) {
    progressTimer_->setInterval(kProgressIntervalMs);
    connect(progressTimer_, &QTimer::timeout, this, &OutgoingMemo::ReportProgress);
}

OutgoingMemo::~OutgoingMemo() {
    if (worker_) {
        worker_->RequestStop();
        if (worker_->thread.joinable()) worker_->thread.join();
    }
}

void OutgoingMemo::Start(const QString& text, const QStringList& paths) {
    if (worker_) return;  // one transfer per object
    std::vector<Attachment> attachments;
    attachments.reserve(paths.size());
    for (const QString& path : paths)
        attachments.push_back({path.toStdString(), QFileInfo(path).fileName().toStdString()});
    worker_ = std::make_unique<Worker>(*this);
    worker_->transfer =
        std::make_unique<OutgoingTransfer>(text.toStdString(), std::move(attachments));
    progressTimer_->start();
    worker_->thread = std::thread([worker = worker_.get(), address = peerAddress_.toStdString(),
                                   port = port_] { worker->Run(address, port); });
}

void OutgoingMemo::Stop() {
    if (worker_) worker_->RequestStop();
}

bool OutgoingMemo::Running() const { return worker_ && worker_->thread.joinable(); }

void OutgoingMemo::ReportProgress() {
    if (!worker_) return;
    const OutgoingTransfer& t = *worker_->transfer;
    const qint64 done = t.DoneBytes(), total = t.TotalBytes();
    const int index = t.FileIndex();
    if (index == 0) return;  // no file has started: nothing to show
    if (done == lastDone_ && total == lastTotal_ && index == lastIndex_) return;
    lastDone_ = done;
    lastTotal_ = total;
    lastIndex_ = index;
    emit progress(done, total, index);
}

}  // namespace tolvane
