#include "app/filehandoverserver.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/filestosend.h"
#include "app/handoverendpoint.h"
#include "app/handoverprotocol.h"

namespace tolvane {

namespace {

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// True when a program accepts connections at `address`: a copy that is
// alive, whose socket must not be taken from it.
bool SomeoneListens(const sockaddr_un& address) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return false;
    const bool answered =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EAGAIN;  // alive, with a full backlog
    ::close(probe);
    return answered;
}

uid_t PeerUser(int descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return static_cast<uid_t>(-1);
    }
    return credentials.uid;
}

}  // namespace

FileHandoverServer::FileHandoverServer(QObject* parent) : QObject(parent) {}

FileHandoverServer::~FileHandoverServer() {
    if (listener_ < 0) return;
    delete notifier_;
    ::close(listener_);
    // Only the file this server bound: never one that replaced it.
    struct stat info {};
    const QByteArray name = QFile::encodeName(path_);
    if (::lstat(name.constData(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
        ::unlink(name.constData());
    }
}

bool FileHandoverServer::Fail(const QString& error) {
    error_ = error;
    return false;
}

bool FileHandoverServer::Listen(const QString& socketPath) {
    if (IsListening()) return Fail(QStringLiteral("already listening at %1").arg(path_));
    sockaddr_un address{};
    if (!UnixAddress(socketPath, address)) {
        return Fail(QStringLiteral("the socket's path is too long: %1").arg(socketPath));
    }
    const QByteArray name = QFile::encodeName(socketPath);
    QString problem;
    switch (InspectEndpointFile(socketPath, &problem)) {
        case EndpointFile::kUntrusted:
            return Fail(problem + QStringLiteral("; it is left alone"));
        case EndpointFile::kOwnSocket:
            if (SomeoneListens(address)) {
                return Fail(
                    QStringLiteral("another program already takes files at %1").arg(socketPath));
            }
            if (::unlink(name.constData()) != 0 && errno != ENOENT) {
                return Fail(
                    QStringLiteral("cannot replace %1: %2").arg(socketPath, ErrnoText(errno)));
            }
            break;
        case EndpointFile::kAbsent:
            break;
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Fail(QStringLiteral("cannot create a socket: %1").arg(ErrnoText(errno)));
    struct stat info {};
    // The folder keeps other users out already; 0600 says the same on the
    // file itself (a socket is created with the umask's mode).
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(name.constData(), 0600) != 0 || ::listen(fd, 64) != 0 ||
        ::lstat(name.constData(), &info) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(QStringLiteral("cannot listen at %1: %2").arg(socketPath, ErrnoText(error)));
    }
    listener_ = fd;
    path_ = socketPath;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    error_.clear();
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &FileHandoverServer::AcceptConnections);
    return true;
}

void FileHandoverServer::HandOverLater(const QStringList& paths) {
    if (paths.isEmpty()) return;
    QMetaObject::invokeMethod(
        this, [this, paths] { emit filesHandedOver(paths); }, Qt::QueuedConnection);
}

void FileHandoverServer::AcceptConnections() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            Serve(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
            // The waiting connection cannot be taken now; without a pause
            // the notifier would fire again at once, and again.
            notifier_->setEnabled(false);
            QTimer::singleShot(1000, this, [this] { notifier_->setEnabled(true); });
        }
        return;
    }
}

void FileHandoverServer::Serve(int descriptor) {
    if (PeerUser(descriptor) != ::geteuid()) {
        const QByteArray refusal =
            EncodeHandoverRefusal(QStringLiteral("this copy belongs to another user"));
        [[maybe_unused]] ssize_t n =
            ::send(descriptor, refusal.constData(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(descriptor);
        return;
    }
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    // Bounded per read: a request larger than allowed is refused after the
    // first bytes beyond it, not after all of it has been taken in.
    socket->setReadBufferSize(64 * 1024);
    auto reader = std::make_shared<HandoverRequestReader>();
    connect(socket, &QLocalSocket::readyRead, this,
            [this, socket, reader] { OnReadable(socket, *reader); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(requestTimeout_, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void FileHandoverServer::OnReadable(QLocalSocket* socket, HandoverRequestReader& reader) {
    if (reader.CurrentStatus() != HandoverRequestReader::Status::kNeedMore) {
        socket->readAll();  // answered already; whatever follows is dropped
        return;
    }
    const QByteArray bytes = socket->readAll();
    const HandoverRequestReader::Status status = reader.Feed(bytes);
    if (status == HandoverRequestReader::Status::kNeedMore) return;

    QString refusal = status == HandoverRequestReader::Status::kMalformed
                          ? QStringLiteral("malformed request: %1").arg(reader.Fault())
                          : QString();
    for (const QString& path : reader.Paths()) {
        if (!refusal.isEmpty()) break;
        refusal = FileToSendProblem(path);
    }
    // A copy: a slot may run a nested event loop (a dialog), in which the
    // closed connection, and the reader with it, can go.
    const QStringList paths = reader.Paths();
    socket->write(refusal.isEmpty() ? kHandoverAccepted.toByteArray()
                                    : EncodeHandoverRefusal(refusal));
    socket->disconnectFromServer();
    if (refusal.isEmpty()) emit filesHandedOver(paths);
}

}  // namespace tolvane
