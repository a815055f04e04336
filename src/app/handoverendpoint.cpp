/*
 * Finds where the hand-over socket lives and vets what lies there before either end uses it.
 * LocateHandoverEndpoint picks the runtime folder or a per-user folder in /tmp and checks it with
 * PrivateFolderProblem. InspectEndpointFile sorts the socket path into absent, own socket or
 * untrusted without following links, and UnixAddress turns the path into the address that bind and
 * connect take.
 */
#include "app/handoverendpoint.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tolvane {

namespace {

constexpr const char* kSocketName = "tolvane-handover.socket";

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

QString PrivateFolderProblem(const QString& folder, bool followLink) {
    const QByteArray name = QFile::encodeName(folder);
    struct stat info {};
    const int result =
        followLink ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info);
    if (result != 0) return QStringLiteral("%1: %2").arg(folder, ErrnoText(errno));
    if (!S_ISDIR(info.st_mode)) return QStringLiteral("%1 is not a folder").arg(folder);
    if (info.st_uid != ::geteuid()) return QStringLiteral("%1 belongs to another user").arg(folder);
    // Only the write bits of group and others count: a folder of mode 0755 passes, one of 0775 or
    // 0777 fails.
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        return QStringLiteral("others may write to %1").arg(folder);
    }
    return {};
}

HandoverEndpoint LocateHandoverEndpoint() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    QString folder;
    bool followLink = true;
    if (runtime && *runtime) {
        folder = QFile::decodeName(runtime);
    } else {
        folder = QStringLiteral("/tmp/tolvane-%1").arg(::getuid());
        // In /tmp the check uses lstat, so a link someone placed at this name fails as not a
        // folder.
        followLink = false;
        // EEXIST is fine: whose folder it is gets checked below.
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
    }
    QString problem = PrivateFolderProblem(folder, followLink);
    if (!problem.isEmpty()) return {{}, problem};
    return {folder + QLatin1Char('/') + QLatin1String(kSocketName), {}};
}

EndpointFile InspectEndpointFile(const QString& path, QString* problem) {
    struct stat info {};
    // lstat: a link at the socket's path is reported as not a socket rather than followed.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT) return EndpointFile::kAbsent;
        if (problem) *problem = QStringLiteral("%1: %2").arg(path, ErrnoText(errno));
        return EndpointFile::kUntrusted;
    }
    if (!S_ISSOCK(info.st_mode)) {
        if (problem) *problem = QStringLiteral("%1 is not a socket").arg(path);
        return EndpointFile::kUntrusted;
    }
    if (info.st_uid != ::geteuid()) {
        if (problem) *problem = QStringLiteral("the socket %1 belongs to another user").arg(path);
        return EndpointFile::kUntrusted;
    }
    return EndpointFile::kOwnSocket;
}

bool UnixAddress(const QString& path, sockaddr_un& address) {
    const QByteArray name = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    // address = {} zeroes sun_path, and the name must leave room for its ending NUL, so a name of
    // exactly sizeof sun_path bytes is refused, as is an empty one.
    if (name.isEmpty() || static_cast<size_t>(name.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.constData(), name.size());
    return true;
}

}  // namespace tolvane
