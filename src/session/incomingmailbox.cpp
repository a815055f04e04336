#include "session/incomingmailbox.h"

#include <QMetaObject>

namespace tolvane {
namespace {

// Qt's event queue hands a posted call from the serving thread to the GUI
// thread under a lock of its own, which ThreadSanitizer cannot see in the
// distribution's Qt. Taking this mutex around the post, and again before the
// call reads what the poster wrote, makes the hand-off visible to it, so
// that a real race in a delivery still shows. Uncontended: once per batch.
std::mutex handOff;

}  // namespace

void MailboxGate::Open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    room_.notify_all();
}

IncomingMailbox::IncomingMailbox(IncomingMemo* handle, std::shared_ptr<MailboxGate> gate,
                                 size_t maxQueued)
    : handle_(handle), gate_(std::move(gate)), maxQueued_(maxQueued) {}

void IncomingMailbox::Push(IncomingMemo::Report report, bool mayWait) {
    std::unique_lock lock(mutex_);
    if (mayWait) WaitForRoom(lock);
    queue_.push_back(std::move(report));
    queued_ = queue_.size();
    Post(lock);
}

void IncomingMailbox::PushProgress(qint64 doneBytes, qint64 totalBytes, int fileIndex,
                                   bool mayWait) {
    using Kind = IncomingMemo::Report::Kind;
    std::unique_lock lock(mutex_);
    if (queue_.empty() || queue_.back().kind != Kind::Progress) {
        if (mayWait) WaitForRoom(lock);
        queue_.push_back({Kind::Progress});
        queued_ = queue_.size();
    }
    IncomingMemo::Report& r = queue_.back();
    r.doneBytes = doneBytes;
    r.totalBytes = totalBytes;
    r.fileIndex = fileIndex;
    Post(lock);
}

void IncomingMailbox::WaitForRoom(std::unique_lock<std::mutex>& lock) {
    if (queue_.size() < maxQueued_) return;
    lock.unlock();
    {
        // Deliver empties the queue before it takes the gate's mutex, so a
        // wait that finds the queue full cannot miss its notification.
        std::unique_lock gate(gate_->mutex_);
        gate_->room_.wait(gate, [this] { return gate_->open_ || queued_ < maxQueued_; });
    }
    lock.lock();
}

void IncomingMailbox::Post(std::unique_lock<std::mutex>& lock) {
    if (deliveryPosted_) return;
    deliveryPosted_ = true;
    lock.unlock();
    std::lock_guard posting(handOff);
    QMetaObject::invokeMethod(
        handle_,
        [self = shared_from_this()] {
            { std::lock_guard receiving(handOff); }
            self->Deliver();
        },
        Qt::QueuedConnection);
}

void IncomingMailbox::Deliver() {
    // A slot that spins a nested event loop may run the next delivery
    // inside this one. That one leaves its reports to this call, so that
    // they still come after the current batch.
    if (delivering_) {
        missed_ = true;
        return;
    }
    delivering_ = true;
    do {
        missed_ = false;
        std::vector<IncomingMemo::Report> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(queue_);
            queued_ = 0;
            deliveryPosted_ = false;
        }
        if (batch.size() >= maxQueued_) {
            // A Push may be waiting for room.
            { std::lock_guard gate(gate_->mutex_); }
            gate_->room_.notify_all();
        }
        if (!handle_->Deliver(batch)) return;  // the handle is gone
    } while (missed_);
    delivering_ = false;
}

}  // namespace tolvane
