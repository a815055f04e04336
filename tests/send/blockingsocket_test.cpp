// The blocking socket helpers on 127.0.0.1: connection errors that name the
// address, port and reason, whole writes, file content sent from the page
// cache, and reads with a time limit.

#include "sockets/blockingsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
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

// Bytes that show a piece out of place or missing.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 253);
    return data;
}

// A connected pair of local stream sockets whose writing end has a small send
// buffer, so that a large write has to wait for the reader many times over,
// and a thread that collects everything until the writing end closes.
class SlowPair {
public:
    SlowPair() {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        writer_ = UniqueFd(pair[0]);
        reader_ = UniqueFd(pair[1]);
        int small = 4096;
        setsockopt(writer_.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        drain_ = std::thread([this] {
            char buffer[65536];
            ssize_t got;
            while ((got = ReadWithTimeout(reader_.Get(), buffer, sizeof buffer, 10000)) > 0)
                received_.append(buffer, size_t(got));
        });
    }
    ~SlowPair() {
        if (drain_.joinable()) Received();
    }
    int Writer() const { return writer_.Get(); }
    // Closes the writing end and returns all that arrived.
    const std::string& Received() {
        writer_.Reset();
        drain_.join();
        return received_;
    }

private:
    UniqueFd writer_, reader_;
    std::string received_;
    std::thread drain_;
};

// A temporary file with the given content, open for reading.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        char path[] = "/tmp/tolvane-sink-test-XXXXXX";
        fd_ = UniqueFd(mkstemp(path));
        unlink(path);
        if (fd_.Get() < 0 || write(fd_.Get(), content.data(), content.size()) !=
                                 static_cast<ssize_t>(content.size()))
            throw std::runtime_error("cannot write a temporary file");
    }
    int Fd() const { return fd_.Get(); }

private:
    UniqueFd fd_;
};

TEST(BlockingSocketTest, SinkWritesEverythingInOrderThroughASmallBuffer) {
    SlowPair pair;
    const std::string data = Pattern(8 * 1024 * 1024 + 3);
    SocketSink(pair.Writer()).Write(data.data(), data.size());
    EXPECT_TRUE(pair.Received() == data);
}

TEST(BlockingSocketTest, SinkSendsFileContentFromTheCurrentOffsetOn) {
    struct Case {
        const char* title;
        size_t fileSize;
        off_t offset;  // where the file's offset stands before the call
        size_t asked;
        size_t sent;  // expected return value
    };
    const size_t mib = 1024 * 1024;
    const Case cases[] = {
        {"a whole small file", 10, 0, 10, 10},
        {"a piece from the middle, many times the send buffer", 3 * mib + 5, off_t(mib) + 1, mib,
         mib},
        {"asked for more than is left: the rest", 100, 40, 1000, 60},
        {"at the end: nothing", 100, 100, 10, 0},
        {"nothing asked", 100, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string content = Pattern(c.fileSize);
        TempFile file(content);
        ASSERT_EQ(lseek(file.Fd(), c.offset, SEEK_SET), c.offset);
        SlowPair pair;
        SocketSink sink(pair.Writer());

        EXPECT_EQ(sink.WriteFromFile(file.Fd(), c.asked), c.sent);
        EXPECT_EQ(lseek(file.Fd(), 0, SEEK_CUR), c.offset + off_t(c.sent));
        EXPECT_TRUE(pair.Received() == content.substr(size_t(c.offset), c.sent));
    }
}

// sendfile takes its bytes only from files that can hand over their pages;
// from anything else (here a pipe) the sink copies them itself.
TEST(BlockingSocketTest, SinkCopiesWhatSendfileCannotTake) {
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    UniqueFd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
    const std::string content = Pattern(5000);
    ASSERT_EQ(write(writeEnd.Get(), content.data(), content.size()), ssize_t(content.size()));
    writeEnd.Reset();

    SlowPair pair;
    SocketSink sink(pair.Writer());
    EXPECT_EQ(sink.WriteFromFile(readEnd.Get(), 3000), 3000u);
    EXPECT_EQ(sink.WriteFromFile(readEnd.Get(), 3000), 2000u);
    EXPECT_EQ(sink.WriteFromFile(readEnd.Get(), 3000), 0u);
    EXPECT_TRUE(pair.Received() == content);
}

bool SigpipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

bool SigpipeBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

// A broken connection raises SIGPIPE, which ends a process that does not
// catch it: the sink must turn it into an error, for plain writes and for
// file content alike, and leave neither a pending signal nor a changed
// signal mask behind.
TEST(BlockingSocketTest, SinkReportsABrokenConnectionAsAnErrorNotASignal) {
    const std::string block = Pattern(1 << 20);
    TempFile file(block);
    using Send = std::function<void(SocketSink&)>;
    const struct {
        const char* title;
        Send send;
    } ways[] = {
        {"Write", [&](SocketSink& sink) { sink.Write(block.data(), block.size()); }},
        {"WriteFromFile",
         [&](SocketSink& sink) {
             lseek(file.Fd(), 0, SEEK_SET);
             sink.WriteFromFile(file.Fd(), block.size());
         }},
    };
    // The peer that goes away, and a stop request, which shuts the
    // connection down under a running send.
    const struct {
        const char* title;
        std::function<void(int client, Listener&)> breakIt;
        std::vector<std::string> errors;
    } breaks[] = {
        {"the peer closed",
         [](int, Listener& l) { l.Accept().Reset(); },
         {"Broken pipe", "Connection reset by peer"}},
        {"shut down here",
         [](int client, Listener&) { shutdown(client, SHUT_RDWR); },
         {"Broken pipe"}},
    };
    for (const auto& way : ways) {
        for (const auto& broken : breaks) {
            SCOPED_TRACE(std::string(way.title) + ", " + broken.title);
            Listener listener;
            UniqueFd client = ConnectTcp("127.0.0.1", listener.Port());
            broken.breakIt(client.Get(), listener);

            SocketSink sink(client.Get());
            std::string error;
            try {
                for (int i = 0; i < 64; ++i) way.send(sink);
            } catch (const TransferError& e) {
                error = e.what();
            }
            EXPECT_NE(std::find(broken.errors.begin(), broken.errors.end(), error),
                      broken.errors.end())
                << error;
            EXPECT_FALSE(SigpipePending());
            EXPECT_FALSE(SigpipeBlocked());
        }
    }
}

}  // namespace
}  // namespace tolvane
