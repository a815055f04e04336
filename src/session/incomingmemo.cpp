/*
 * Turns the reports that the receiving thread queued into this object's signals on the GUI thread,
 * one signal per report in queue order, and builds the Broken and Refused texts from the transfer
 * core's constants.
 */
#include "session/incomingmemo.h"

#include <QPointer>

#include "core/incomingtransfer.h"

namespace tolvane {

QString IncomingMemo::BrokenText() {
    return QString::fromUtf8(kBrokenTransferText.data(), qsizetype(kBrokenTransferText.size()));
}

QString IncomingMemo::RefusedText() {
    return QString::fromUtf8(kRefusedHeaderText.data(), qsizetype(kRefusedHeaderText.size()));
}

bool IncomingMemo::Deliver(const std::vector<Report>& reports) {
    // Any slot may delete this object; the QPointer then turns null, and the loop stops before
    // touching members or later reports.
    QPointer<IncomingMemo> alive(this);
    for (const Report& r : reports) {
        switch (r.kind) {
            case Report::Kind::Memo:
                emit memoReceived(r.text);
                break;
            case Report::Kind::FileStarted:
                emit fileStarted(r.fileIndex, r.fileCount, r.text, r.error);
                break;
            case Report::Kind::Progress:
                emit progress(r.doneBytes, r.totalBytes, r.fileIndex);
                break;
            case Report::Kind::FileFinished:
                emit fileFinished(r.fileIndex, r.ok, r.error);
                break;
            case Report::Kind::Ended:
                // The reason is stored before the signal, so a slot handling ended(Failed) can
                // already read it through FailureReason().
                if (r.outcome == Outcome::Failed) failureReason_ = r.text;
                emit ended(r.outcome);
                break;
        }
        if (!alive) return false;
    }
    return true;
}

}  // namespace tolvane
