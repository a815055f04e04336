#pragma once
// The starting copy's side of a hand-over: it connects to the running copy's
// socket (handoverendpoint.h), sends the paths (handoverprotocol.h) and
// waits for the answer. Plain blocking POSIX calls with deadlines: this runs
// before the program has an event loop, or any Qt application object.

#include <QString>
#include <QStringList>
#include <chrono>

namespace tolvane {

struct HandoverOutcome {
    enum class Status {
        kDelivered,  // the running copy took the files
        kRefused,    // it answered with a refusal; `detail` is its reason
        kNoAnswer,   // no socket to connect to, or no answer, within the patience
        kUntrusted,  // what is at the socket's place is not this user's copy
        kFailed,     // anything else (too many files, the socket call failed)
    };
    Status status = Status::kFailed;
    QString detail;
};

// Hands `paths` (absolute, UTF-8-clean) to the copy listening at
// `socketPath`. The copy may still be starting: while the socket is missing,
// or is a dead copy's left-over that refuses connections, it is tried again
// until `patience` has passed; after connecting, the answer gets `patience`
// once more.
HandoverOutcome HandFilesOver(const QString& socketPath, const QStringList& paths,
                              std::chrono::milliseconds patience);

}  // namespace tolvane
