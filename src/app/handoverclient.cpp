#include "app/handoverclient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "app/handoverendpoint.h"
#include "app/handoverprotocol.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;
using Status = HandoverOutcome::Status;

constexpr auto kRetryPause = std::chrono::milliseconds(100);
// The reply is one short line; a reason naming a long path still fits.
constexpr qsizetype kMaxReplyBytes = 16 * 1024;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The program at the other end runs as this user: the socket was bound or
// connected by a process whose effective user is ours.
bool PeerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::geteuid();
}

// Writes all of `bytes`; false when the peer stopped reading or closed (its
// answer may still be waiting to be read) or the deadline passed.
bool SendAll(int fd, const QByteArray& bytes, Clock::time_point deadline) {
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

HandoverOutcome HandFilesOver(const QString& socketPath, const QStringList& paths,
                              std::chrono::milliseconds patience) {
    const QByteArray request = EncodeHandoverRequest(paths);
    if (request.isEmpty()) {
        return {Status::kFailed,
                QStringLiteral("too many files at once: their names take more than %1 bytes")
                    .arg(kMaxHandoverPayloadBytes)};
    }
    sockaddr_un address{};
    if (!UnixAddress(socketPath, address)) {
        return {Status::kFailed,
                QStringLiteral("the socket's path is too long: %1").arg(socketPath)};
    }

    // Connect. Until the running copy listens, the socket is missing, or a
    // left-over of a copy that died refuses; a full backlog says EAGAIN.
    Clock::time_point deadline = Clock::now() + patience;
    int fd = -1;
    for (;;) {
        QString problem;
        const EndpointFile file = InspectEndpointFile(socketPath, &problem);
        if (file == EndpointFile::kUntrusted) return {Status::kUntrusted, problem};
        if (file == EndpointFile::kOwnSocket) {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) return {Status::kFailed, ErrnoText(errno)};
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                break;
            }
            const int error = errno;
            ::close(fd);
            fd = -1;
            if (error != ECONNREFUSED && error != ENOENT && error != EAGAIN) {
                return {
                    Status::kFailed,
                    QStringLiteral("cannot connect to %1: %2").arg(socketPath, ErrnoText(error))};
            }
        }
        const int left = MillisecondsLeft(deadline);
        if (left == 0) return {Status::kNoAnswer, {}};
        std::this_thread::sleep_for(
            std::min<std::chrono::milliseconds>(kRetryPause, std::chrono::milliseconds(left)));
    }
    const Descriptor connection(fd);
    if (!PeerIsThisUser(fd)) {
        return {
            Status::kUntrusted,
            QStringLiteral("the socket %1 is served by another user's program").arg(socketPath)};
    }

    // A refusal can come before the whole request is taken (one too large),
    // so the answer is read even when sending stopped early.
    deadline = Clock::now() + patience;
    SendAll(fd, request, deadline);
    QByteArray reply;
    char buffer[4096];
    while (!reply.contains('\n') && reply.size() < kMaxReplyBytes) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            reply.append(buffer, n);
        } else if (n == 0) {
            break;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!WaitFor(fd, POLLIN, deadline)) return {Status::kNoAnswer, {}};
        } else {
            break;
        }
    }
    if (reply == kHandoverAccepted) return {Status::kDelivered, {}};
    if (reply.startsWith("REFUSED ") && reply.endsWith('\n')) {
        return {Status::kRefused, QString::fromUtf8(reply.sliced(8).chopped(1))};
    }
    if (reply.isEmpty()) {
        return {Status::kNoAnswer, QStringLiteral("it closed the connection without an answer")};
    }
    return {Status::kFailed, QStringLiteral("it gave an answer that is not understood")};
}

}  // namespace tolvane
