/*
 * Connects start-up files to the hand-over. A start without the single-instance lock sends its
 * named files to the running copy through HandFilesOver and turns the outcome into an exit status.
 * The running copy listens with a FileHandoverServer and prints one shell-quoted line per
 * hand-over. Both sides find the same place through LocateHandoverEndpoint, so a problem with it
 * stops sending and listening alike.
 */
#include "app/startfiles.h"

#include <QObject>
#include <algorithm>
#include <cstdio>

#include "app/filehandoverserver.h"
#include "app/handoverclient.h"
#include "app/handoverendpoint.h"

namespace tolvane {

int HandOverToRunningCopy(const StartRequest& start) {
    // With nothing to hand over, the second copy ends with status 0 and never looks for the
    // running copy.
    if (start.files.isEmpty()) return 0;
    const HandoverEndpoint endpoint = LocateHandoverEndpoint();
    if (!endpoint.problem.isEmpty()) {
        std::fprintf(stderr, "tolvane: no file was handed over: %s\n",
                     qPrintable(endpoint.problem));
        return kExitFilesNotHandedOver;
    }
    const HandoverOutcome outcome = HandFilesOver(endpoint.path, start.files, kHandoverPatience);
    const QByteArray detail = outcome.detail.toLocal8Bit();
    switch (outcome.status) {
        case HandoverOutcome::Status::kDelivered:
            // Even a delivery ends with kExitFilesNotHandedOver when the start request marks files
            // as skipped, because not every named file reached the running copy.
            return start.filesSkipped ? kExitFilesNotHandedOver : 0;
        case HandoverOutcome::Status::kRefused:
            std::fprintf(stderr, "tolvane: the running copy refused the files: %s\n",
                         detail.constData());
            break;
        case HandoverOutcome::Status::kNoAnswer:
            // kHandoverPatience is in milliseconds, so 5000 prints as 5 seconds; the detail, when
            // there is one, follows after a colon.
            std::fprintf(stderr,
                         "tolvane: the running copy did not answer within %lld seconds%s%s; no "
                         "file was handed over\n",
                         static_cast<long long>(kHandoverPatience.count() / 1000),
                         detail.isEmpty() ? "" : ": ", detail.constData());
            break;
        case HandoverOutcome::Status::kUntrusted:
            std::fprintf(stderr, "tolvane: no file was handed over, the place is not safe: %s\n",
                         detail.constData());
            break;
        case HandoverOutcome::Status::kFailed:
            std::fprintf(stderr, "tolvane: no file was handed over: %s\n", detail.constData());
            break;
    }
    return kExitFilesNotHandedOver;
}

void AcceptFileHandovers(FileHandoverServer& server, const QStringList& startupFiles) {
    const HandoverEndpoint endpoint = LocateHandoverEndpoint();
    // Listen runs only when the endpoint has no problem; the endpoint's problem or else the
    // server's error is what gets reported.
    const QString problem = !endpoint.problem.isEmpty()    ? endpoint.problem
                            : server.Listen(endpoint.path) ? QString()
                                                           : server.ErrorString();
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "Tolvane: files named by later starts cannot be taken: %s\n",
                     qPrintable(problem));
    }
    // Connected before HandOverLater, so the start's own files get their line just as later
    // hand-overs do; it is connected even when listening failed.
    QObject::connect(&server, &FileHandoverServer::filesHandedOver, [](const QStringList& paths) {
        std::printf("%s\n", qPrintable(FilesToSendLine(paths)));
        std::fflush(stdout);
    });
    server.HandOverLater(startupFiles);
}

QString FilesToSendLine(const QStringList& paths) {
    // One path gives "Tolvane: 1 file to send: '/a'"; two give "Tolvane: 2 files to send: '/a'
    // '/b'".
    QString line = paths.size() == 1
                       ? QStringLiteral("Tolvane: 1 file to send:")
                       : QStringLiteral("Tolvane: %1 files to send:").arg(paths.size());
    for (const QString& path : paths) line += QLatin1Char(' ') + ShellQuoted(path);
    return line;
}

QString ShellQuoted(const QString& text) {
    const bool control = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f;
    });
    // Without control characters, single quotes suffice, and a quote inside is closed, escaped and
    // reopened: it's becomes 'it'\''s'.
    if (!control) {
        QString quoted = text;
        quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
        return QLatin1Char('\'') + quoted + QLatin1Char('\'');
    }
    // With a control character, the $'...' form is used so the text stays on one line: a line
    // break becomes \n and byte 0x01 becomes \x01, while characters from 0x80 up pass unchanged.
    QString quoted = QStringLiteral("$'");
    for (QChar c : text) {
        switch (c.unicode()) {
            case '\\':
                quoted += QLatin1String("\\\\");
                break;
            case '\'':
                quoted += QLatin1String("\\'");
                break;
            case '\n':
                quoted += QLatin1String("\\n");
                break;
            case '\r':
                quoted += QLatin1String("\\r");
                break;
            case '\t':
                quoted += QLatin1String("\\t");
                break;
            default:
                if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
                    quoted += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + QLatin1Char('\'');
}

}  // namespace tolvane
