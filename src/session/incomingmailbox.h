#pragma once
// The queue between the thread that serves one incoming connection and the
// connection's IncomingMemo on the GUI thread. The serving thread queues
// reports; the GUI thread is posted one delivery when the queue goes from
// empty to non-empty and then takes everything queued at once. However many
// files a peer sends, the GUI thread's event queue holds at most one entry
// per connection, and each report costs the same small amount of work.
//
// The queue is bounded. When the GUI thread falls behind, Push waits for
// room: the connection is not read meanwhile and TCP holds the peer back.
// A server on its way out opens the gate it shares with its mailboxes, and
// from then on nothing waits.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "session/incomingmemo.h"

namespace tolvane {

// Shared by the mailboxes of one server: where a Push waits for room.
class MailboxGate {
public:
    // Every waiting Push returns, and none waits from now on.
    void Open();

private:
    friend class IncomingMailbox;
    std::mutex mutex_;
    std::condition_variable room_;
    bool open_ = false;
};

class IncomingMailbox : public std::enable_shared_from_this<IncomingMailbox> {
public:
    // Reports that may wait for the GUI thread before Push waits: about a
    // hundred bytes each, plus the names.
    static constexpr size_t kMaxQueued = size_t(1) << 17;

    // `handle` must outlive every report pushed here (until its `ended`).
    IncomingMailbox(IncomingMemo* handle, std::shared_ptr<MailboxGate> gate,
                    size_t maxQueued = kMaxQueued);

    // From the serving thread, in stream order. With `mayWait` false the
    // report is queued even when the queue is full: the last reports of a
    // connection, which the poll thread may queue and which end it.
    void Push(IncomingMemo::Report report, bool mayWait = true);
    // Progress replaces a progress report still waiting at the tail: the
    // window shows only the latest figures anyway.
    void PushProgress(qint64 doneBytes, qint64 totalBytes, int fileIndex, bool mayWait = true);

private:
    void Post(std::unique_lock<std::mutex>& lock);
    void WaitForRoom(std::unique_lock<std::mutex>& lock);
    void Deliver();  // GUI thread

    IncomingMemo* const handle_;
    const std::shared_ptr<MailboxGate> gate_;
    const size_t maxQueued_;

    std::mutex mutex_;
    std::vector<IncomingMemo::Report> queue_;
    std::atomic<size_t> queued_{0};  // queue_.size(), for the gate's wait
    bool deliveryPosted_ = false;

    bool delivering_ = false;  // the GUI thread's own
    bool missed_ = false;
};

}  // namespace tolvane
