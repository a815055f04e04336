#pragma once
// Serves every accepted transfer connection on one thread of its own: a poll
// loop over all connections, each read fed to its IncomingTransfer, which
// writes the files into DOWN. A slow or silent peer costs nothing but its
// descriptor, so one stalled connection never holds up another, the window
// or the UDP side; hundreds of connections cost one thread.
//
// What a connection brings is posted, in order, to its IncomingMemo on the
// GUI thread. The last post for a connection is `ended`, sent after the
// socket and every file of it are closed, so nothing the user may be asked
// to confirm keeps a transfer waiting.

#include <memory>
#include <string>

namespace tolvane {

class IncomingMemo;

class IncomingServer {
public:
    // Connections beyond this many at once are refused (closed at once).
    static constexpr size_t kMaxConnections = 512;
    // A connection silent for this long is closed without a message.
    static constexpr int kSilenceMs = 10'000;

    explicit IncomingServer(std::string downFolder, int silenceMs = kSilenceMs);
    ~IncomingServer();  // closes every connection; partial files stay

    // Takes over `descriptor` (a connected socket); `handle` lives on the
    // GUI thread until its `ended` has been delivered. False (descriptor
    // closed, nothing posted) when too many connections are open.
    bool Add(int descriptor, IncomingMemo* handle);

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace tolvane
