/*
 * Turns command-line arguments into absolute paths and tells whether a path names something that
 * can be sent, giving a readable reason when it cannot. Neither function keeps state; both rest on
 * the current folder and on stat.
 */
#include "app/filestosend.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace tolvane {

QString AbsoluteArgumentPath(const QString& argument) {
    if (argument.startsWith(QLatin1Char('/'))) return argument;
    // Leading "./" pieces are dropped: "././a.txt" in /home/u becomes "/home/u/a.txt"; other dot
    // pieces stay as written.
    QString relative = argument;
    while (relative.startsWith(QLatin1String("./"))) relative.remove(0, 2);
    const QString folder = QDir::currentPath();
    // A current folder of "/" already ends in a slash, so none is added.
    return folder.endsWith(QLatin1Char('/')) ? folder + relative
                                             : folder + QLatin1Char('/') + relative;
}

QString FileToSendProblem(const QString& path, const QString& shownAs) {
    if (!path.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("not an absolute path: %1").arg(shownAs);
    }
    struct stat info {};
    // stat follows links, so a link to a regular file passes, and a dangling link reads as no such
    // file.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return QStringLiteral("no such file: %1").arg(shownAs);
        }
        return QStringLiteral("cannot reach %1: %2")
            .arg(shownAs, QString::fromLocal8Bit(std::strerror(error)));
    }
    if (S_ISDIR(info.st_mode)) {
        return QStringLiteral("folders cannot be sent, only files: %1").arg(shownAs);
    }
    if (!S_ISREG(info.st_mode)) return QStringLiteral("not a regular file: %1").arg(shownAs);
    return {};
}

}  // namespace tolvane
