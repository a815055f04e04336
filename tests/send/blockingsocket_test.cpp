// The blocking socket helpers on 127.0.0.1: connection errors that name the
// address, port and reason, whole writes, and reads with a time limit.

#include "sockets/blockingsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

// A listening socket on 127.0.0.1 and an ephemeral port.
class Listener {
public:
    explicit Listener(int backlog = 8) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(fd_.Get(), backlog) != 0 ||
            getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
    }
    int Port() const { return port_; }
    UniqueFd Accept() { return UniqueFd(accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC)); }
    void Close() { fd_.Reset(); }

private:
    UniqueFd fd_;
    int port_ = 0;
};

std::string ErrorOf(const std::string& address, int port, int timeoutMs = 5000) {
    try {
        ConnectTcp(address, port, timeoutMs);
    } catch (const SocketError& e) {
        return e.what();
    }
    return "(connected)";
}

TEST(BlockingSocketTest, ConnectsInBlockingModeAndCarriesBytesBothWays) {
    Listener listener;
    UniqueFd client = ConnectTcp("127.0.0.1", listener.Port());
    ASSERT_GE(client.Get(), 0);
    EXPECT_EQ(fcntl(client.Get(), F_GETFL) & O_NONBLOCK, 0);
    UniqueFd server = listener.Accept();

    SocketSink(client.Get()).Write("abc", 3);
    char buffer[16];
    EXPECT_EQ(ReadWithTimeout(server.Get(), buffer, sizeof buffer, 5000), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    errno = 0;
    EXPECT_EQ(ReadWithTimeout(server.Get(), buffer, sizeof buffer, 50), -1);
    EXPECT_EQ(errno, ETIMEDOUT);

    client.Reset();
    EXPECT_EQ(ReadWithTimeout(server.Get(), buffer, sizeof buffer, 5000), 0);
}

TEST(BlockingSocketTest, ConnectionErrorsNameAddressPortAndReason) {
    Listener closed;
    const int port = closed.Port();
    closed.Close();
    EXPECT_EQ(ErrorOf("127.0.0.1", port),
              "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");

    for (const char* text : {"localhost", "127.1", "1.2.3.4.5", "256.0.0.1", " 127.0.0.1", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ErrorOf(text, 8124), "'" + std::string(text) + "' is not a dotted IPv4 address");
    }
    EXPECT_EQ(ErrorOf("127.0.0.1", 0), "cannot connect to 127.0.0.1:0: not a port number");
}

// With the accept queue of a listener full, the system stops answering new
// connection requests, which is what an unreachable peer looks like.
TEST(BlockingSocketTest, ConnectGivesUpAfterItsTimeout) {
    Listener listener(0);
    std::vector<UniqueFd> queued;
    std::string error;
    for (int i = 0; i < 8 && error.empty(); ++i) {
        try {
            queued.push_back(ConnectTcp("127.0.0.1", listener.Port(), 300));
        } catch (const SocketError& e) {
            error = e.what();
        }
    }
    EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + std::to_string(listener.Port()) +
                         ": timed out after 300 ms");
    EXPECT_EQ(
        ErrorOf("127.0.0.1", listener.Port(), 1000),
        "cannot connect to 127.0.0.1:" + std::to_string(listener.Port()) + ": timed out after 1 s");
}

// A listener whose accept queue is full: connects to it wait for an answer.
struct UnansweredPeer {
    UnansweredPeer() : listener(0) {
        for (int i = 0; i < 16; ++i) {
            try {
                queued.push_back(ConnectTcp("127.0.0.1", listener.Port(), 300));
            } catch (const SocketError&) {
                return;
            }
        }
        throw std::runtime_error("the accept queue never filled");
    }
    Listener listener;
    std::vector<UniqueFd> queued;
};

// Connects to 127.0.0.1:port waiting for an answer (SYN_SENT in the table).
int ConnectsInProgressTo(int port) {
    FILE* table = std::fopen("/proc/net/tcp", "r");
    if (!table) return -1;
    int count = 0;
    char line[512];
    std::fgets(line, sizeof line, table);
    while (std::fgets(line, sizeof line, table)) {
        unsigned address = 0, remotePort = 0, state = 0;
        if (std::sscanf(line, " %*d: %*x:%*x %x:%x %x", &address, &remotePort, &state) == 3 &&
            address == 0x0100007F && int(remotePort) == port && state == 0x02)
            ++count;
    }
    std::fclose(table);
    return count;
}

void Signal(int eventFd) {
    const uint64_t one = 1;
    ASSERT_EQ(write(eventFd, &one, sizeof one), ssize_t(sizeof one));
}

// A readable stop descriptor ends a connect that is waiting for an answer,
// whether it was readable from the start or becomes so during the wait; the
// time limit is long, so only the stop can end the wait before the test's.
TEST(BlockingSocketTest, AStopDescriptorEndsAWaitingConnect) {
    UnansweredPeer peer;
    const int port = peer.listener.Port();
    const std::string stopped = "connecting to 127.0.0.1:" + std::to_string(port) + " was stopped";
    for (bool early : {true, false}) {
        SCOPED_TRACE(early ? "stopped before the call" : "stopped while waiting");
        UniqueFd stop(eventfd(0, EFD_CLOEXEC));
        if (early) Signal(stop.Get());
        std::string error;
        std::atomic<bool> done{false};
        std::thread connecting([&] {
            try {
                ConnectTcp("127.0.0.1", port, 60'000, stop.Get());
                error = "(connected)";
            } catch (const ConnectStopped& e) {
                error = e.what();
            } catch (const SocketError& e) {
                error = std::string("not a stop: ") + e.what();
            }
            done = true;
        });
        if (!early) {
            while (ConnectsInProgressTo(port) == 0 && !done)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Signal(stop.Get());
        }
        connecting.join();
        EXPECT_EQ(error, stopped);
        EXPECT_EQ(ConnectsInProgressTo(port), 0);  // the request is withdrawn
    }
}

// A stop descriptor that stays quiet changes nothing: connects succeed and
// fail as without one.
TEST(BlockingSocketTest, AQuietStopDescriptorChangesNothing) {
    UniqueFd stop(eventfd(0, EFD_CLOEXEC));
    Listener open;
    UniqueFd client = ConnectTcp("127.0.0.1", open.Port(), 5000, stop.Get());
    EXPECT_GE(client.Get(), 0);
    EXPECT_EQ(fcntl(client.Get(), F_GETFL) & O_NONBLOCK, 0);

    UnansweredPeer peer;
    std::string error;
    try {
        ConnectTcp("127.0.0.1", peer.listener.Port(), 200, stop.Get());
    } catch (const SocketError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + std::to_string(peer.listener.Port()) +
                         ": timed out after 200 ms");
}

TEST(BlockingSocketTest, SinkWritesEverythingInOrderThroughASmallBuffer) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd writer(pair[0]), reader(pair[1]);
    int small = 4096;
    setsockopt(writer.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    std::string data(8 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
    std::string received;
    std::thread drain([&] {
        char buffer[65536];
        ssize_t got;
        while ((got = ReadWithTimeout(reader.Get(), buffer, sizeof buffer, 10000)) > 0)
            received.append(buffer, size_t(got));
    });
    SocketSink(writer.Get()).Write(data.data(), data.size());
    writer.Reset();
    drain.join();
    EXPECT_TRUE(received == data);
}

TEST(BlockingSocketTest, SinkReportsAClosedPeerAsAnErrorNotASignal) {
    Listener listener;
    UniqueFd client = ConnectTcp("127.0.0.1", listener.Port());
    listener.Accept().Reset();  // the peer goes away at once

    SocketSink sink(client.Get());
    const std::string block(1 << 20, 'x');
    std::string error;
    try {
        for (int i = 0; i < 64; ++i) sink.Write(block.data(), block.size());
    } catch (const TransferError& e) {
        error = e.what();
    }
    EXPECT_TRUE(error == "Broken pipe" || error == "Connection reset by peer") << error;
}

}  // namespace
}  // namespace tolvane
