#pragma once
// Loopback helpers for the transfer tests: a listener on 127.0.0.1, one whose
// accept queue is full (a connect to it hangs as one to a switched-off peer
// does), and a look at the kernel's table of connects in progress.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "sockets/blockingsocket.h"

namespace tolvane::testing {

// A listening socket on 127.0.0.1 and an ephemeral port.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 8)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_.Get(), backlog) != 0 ||
            ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
    }
    int Port() const { return port_; }
    int Fd() const { return fd_.Get(); }
    UniqueFd Accept() { return UniqueFd(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC)); }

private:
    UniqueFd fd_;
    int port_ = 0;
};

// A listener whose accept queue is full: the system drops further connection
// requests without an answer, so a connect to Port() waits until its time
// limit, like one to a peer that is switched off.
class UnansweredListener {
public:
    UnansweredListener() : listener_(0) {
        for (int i = 0; i < 16; ++i) {
            try {
                queued_.push_back(ConnectTcp("127.0.0.1", listener_.Port(), 300));
            } catch (const SocketError&) {
                return;  // the queue is full
            }
        }
        throw std::runtime_error("the accept queue of a listener never filled");
    }
    int Port() const { return listener_.Port(); }

private:
    LoopbackListener listener_;
    std::vector<UniqueFd> queued_;
};

// How many sockets of this network namespace are waiting for an answer to a
// connection request to 127.0.0.1:port (state SYN_SENT in /proc/net/tcp).
inline int ConnectsInProgressTo(int port) {
    FILE* table = std::fopen("/proc/net/tcp", "r");
    if (!table) return -1;
    int count = 0;
    char line[512];
    std::fgets(line, sizeof line, table);  // the column titles
    while (std::fgets(line, sizeof line, table)) {
        unsigned remoteAddress = 0, remotePort = 0, state = 0;
        if (std::sscanf(line, " %*d: %*x:%*x %x:%x %x", &remoteAddress, &remotePort, &state) == 3 &&
            remoteAddress == 0x0100007F && int(remotePort) == port && state == 0x02)
            ++count;
    }
    std::fclose(table);
    return count;
}

}  // namespace tolvane::testing
