#pragma once
// Serves every accepted transfer connection. Two kinds of thread share the
// work, so that a connection whose files go to a slow or stuck disk delays
// nobody but itself:
//
// - One poll thread watches every connection that has nothing to read (most
//   of them, most of the time: hundreds of idle connections cost one thread)
//   and keeps the 10-second silence rule for them. It never reads a socket
//   and never touches the disk.
// - A connection with bytes waiting is handed to a worker thread of a pool
//   (WorkerPool: one thread per busy connection, started when needed, ended
//   when idle). The worker reads, decodes and writes the files into DOWN
//   until the socket has been quiet for a moment, then hands the connection
//   back to the poll thread. A connection is owned by exactly one thread at
//   a time, so its bytes, files and reports stay in stream order.
//
// Memory stays bounded without any buffering between the threads: a
// connection whose worker is busy writing is not read meanwhile, so its
// socket buffer fills and TCP makes the peer wait (back-pressure). Each
// worker has one read buffer and one pipe of its own: file content goes from
// the socket into the file through the pipe (splice) where the file takes
// it, without a copy through the buffer.
//
// Threads: at most one worker per busy connection (so at most
// kMaxConnections, and only while that many are busy at once, e.g. all
// stuck on the same hung disk); a quiet server keeps none but the poll
// thread.
//
// What a connection brings is queued, in order, in its IncomingMailbox and
// delivered to its IncomingMemo on the GUI thread in batches: one pending
// delivery per connection at most, however many files arrive. The last
// report for a connection is `ended`, queued after the socket and every file
// of it are closed, so nothing the user may be asked to confirm keeps a
// transfer waiting. A GUI thread that falls behind holds up the connections
// whose reports it has not taken (their workers wait), nothing else.
//
// Should the poll thread itself fail (poll or its wake-up descriptor failing,
// which leaves nobody to watch the connections), the failure is reported
// once, on standard error and to the owner's handler, every open connection
// is closed with its files and ended as Failed, and later connections are
// refused.

#include <poll.h>

#include <functional>
#include <memory>
#include <string>

#include "core/filesink.h"

namespace tolvane {

class IncomingMemo;

// What the owner of an IncomingServer may put between it and the system.
struct IncomingServerHooks {
    // The sink of each received file; empty: the file's descriptor.
    FileSinkFactory fileSink = {};
    // The poll thread's wait; empty: ::poll (a test makes it fail).
    std::function<int(pollfd*, nfds_t, int)> poll = {};
};

class IncomingServer {
public:
    // Connections beyond this many at once are refused (closed at once).
    static constexpr size_t kMaxConnections = 512;
    // A connection silent for this long is closed without a message.
    static constexpr int kSilenceMs = 10'000;

    // Called once when receiving stops for good; `reason` says why
    // ("incoming transfers stopped: poll failed: ..."). Called on the poll
    // thread (on the constructing thread when that thread cannot be started);
    // it must not call back into the server. Post from it to reach the GUI.
    using FailureHandler = std::function<void(const std::string& reason)>;

    using Hooks = IncomingServerHooks;

    explicit IncomingServer(std::string downFolder, int silenceMs = kSilenceMs,
                            FailureHandler onFailure = {}, Hooks hooks = {});
    // Closes every connection; partial files stay. A worker in the middle of
    // a write finishes that write first.
    ~IncomingServer();

    // Takes over `descriptor` (a connected socket); `handle` lives on the
    // GUI thread until its `ended` has been delivered. False (descriptor
    // closed, nothing posted) when too many connections are open, or when
    // receiving has stopped after a failure.
    bool Add(int descriptor, IncomingMemo* handle);

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace tolvane
