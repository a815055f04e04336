#pragma once
// The local socket through which a starting copy hands its files to the copy
// that already runs for the same user. It lies beside the single-instance
// lock, in the user's runtime folder:
//
//   $XDG_RUNTIME_DIR/tolvane-handover.socket
//   /tmp/tolvane-<uid>/tolvane-handover.socket   when XDG_RUNTIME_DIR is unset
//
// /tmp itself is writable by everyone, so there the socket gets a folder of
// its own. Both ends trust the place only when nobody but the user can write
// to the folder, and the socket file only when it is a socket of the user's
// own: anyone else could otherwise plant a socket and collect the names of
// the files a user sends, or a file that makes the running copy fail.
//
// A file socket, not an abstract one: copies in different network
// namespaces of one session must meet, as they meet at the lock file.

#include <sys/un.h>

#include <QByteArray>
#include <QString>

namespace tolvane {

struct HandoverEndpoint {
    QString path;     // the socket file, when `problem` is empty
    QString problem;  // why no safe place was found
};

// The endpoint for this process's environment; creates the folder in /tmp
// (mode 0700) when it is missing.
HandoverEndpoint LocateHandoverEndpoint();

// Empty when `folder` is a folder of this user that nobody else may write
// to. `followLink` false: a symbolic link is refused (in /tmp anyone could
// have placed it).
QString PrivateFolderProblem(const QString& folder, bool followLink);

// What is found at the socket's path.
enum class EndpointFile {
    kAbsent,     // nothing: no copy took files here yet
    kOwnSocket,  // a socket file of this user (live, or left by a copy that died)
    kUntrusted,  // something else, or another user's socket: never used nor removed
};
EndpointFile InspectEndpointFile(const QString& path, QString* problem);

// The address of a socket file; false when the path is too long for one.
bool UnixAddress(const QString& path, sockaddr_un& address);

}  // namespace tolvane
