#include "sockets/blockingsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string_view>

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

// poll() on one descriptor until `events` arrive or the deadline passes,
// resuming after a signal. Returns 1 when ready, 0 on timeout, -1 on error.
int PollUntil(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready >= 0) return ready > 0 ? 1 : 0;
        if (errno != EINTR) return -1;
    }
}

// Waits for a non-blocking connect on `fd` to finish, as PollUntil does, or
// for `stopFd` (when not -1) to become readable. Returns 1 when the connect
// has finished, 0 on timeout, -1 on error, 2 when stopped.
int PollConnect(int fd, int stopFd, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entries[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        const int ready = poll(entries, stopFd >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (stopFd >= 0 && entries[1].revents != 0) return 2;
        return ready > 0 ? 1 : 0;
    }
}

// sendfile has no MSG_NOSIGNAL. While one of these lives, SIGPIPE is blocked
// for the calling thread, and the one a broken connection raised meanwhile is
// taken off again when it goes, so a peer that went away ends the transfer
// with an error instead of ending the process. A SIGPIPE that was pending
// before is left alone. Restores errno, which the caller still reads.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeBlocked() {
        const int savedErrno = errno;
        sigset_t pending;
        sigemptyset(&pending);
        if (!pendingBefore_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = savedErrno;
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool pendingBefore_ = false;
};

std::string Duration(int ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

int UniqueFd::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

UniqueFd ConnectTcp(const std::string& address, int port, int timeoutMs, int stopFd) {
    const std::string where = address + ":" + std::to_string(port);
    auto failure = [&](std::string_view reason) {
        return SocketError("cannot connect to " + where + ": " + std::string(reason));
    };

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    // inet_pton takes exactly four decimal parts: no host names, no
    // shorthand like "127.1".
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
        throw SocketError("'" + address + "' is not a dotted IPv4 address");
    if (port < 1 || port > 65535) throw failure("not a port number");
    peer.sin_port = htons(static_cast<uint16_t>(port));

    // Non-blocking only while connecting, so the wait has a limit; a peer
    // that is switched off would otherwise hold us for minutes.
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0) throw failure(std::strerror(errno));
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) throw failure(std::strerror(errno));
        const int ready =
            PollConnect(fd.Get(), stopFd, Clock::now() + std::chrono::milliseconds(timeoutMs));
        if (ready == 2) throw ConnectStopped("connecting to " + where + " was stopped");
        if (ready == 0) throw failure("timed out after " + Duration(timeoutMs));
        if (ready < 0) throw failure(std::strerror(errno));
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) throw failure(std::strerror(error));
    }
    const int flags = fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw failure(std::strerror(errno));
    return fd;
}

void SocketSink::Write(const char* data, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL: a closed peer must end the transfer with an error
        // message, not end the process.
        const ssize_t sent = send(fd_, data, n, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            throw TransferError(std::strerror(errno));
        }
        data += sent;
        n -= size_t(sent);
    }
}

size_t SocketSink::WriteFromFile(int fileFd, size_t n) {
    if (readAndWrite_) return ByteSink::WriteFromFile(fileFd, n);
    size_t moved = 0;
    {
        SigpipeBlocked blocked;
        while (moved < n) {
            const ssize_t sent = sendfile(fd_, fileFd, nullptr, n - moved);
            if (sent > 0) {
                moved += size_t(sent);
                continue;
            }
            if (sent == 0) return moved;  // the end of the file
            if (errno == EINTR) continue;
            // Some file systems cannot hand their pages to sendfile; nothing
            // has moved yet, so the plain copy can take over from here.
            if ((errno == EINVAL || errno == ENOSYS) && moved == 0) {
                readAndWrite_ = true;
                break;
            }
            throw TransferError(std::strerror(errno));
        }
    }
    if (readAndWrite_) return ByteSink::WriteFromFile(fileFd, n);
    return moved;
}

ssize_t ReadWithTimeout(int fd, char* buffer, size_t n, int timeoutMs) {
    const int ready = PollUntil(fd, POLLIN, Clock::now() + std::chrono::milliseconds(timeoutMs));
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) return -1;
    for (;;) {
        const ssize_t got = recv(fd, buffer, n, 0);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace tolvane
