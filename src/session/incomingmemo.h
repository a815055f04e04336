#pragma once
// One incoming transfer connection as the windows see it: a GUI-thread
// object whose signals report, in stream order, what the receiving thread
// found. The receiving thread never touches a window: it queues reports,
// which the GUI thread takes in batches (Deliver) and turns into the
// signals, and posts that arrive after the object is gone are dropped.

#include <QObject>
#include <QString>
#include <vector>

namespace tolvane {

class IncomingMemo : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Complete,  // the peer closed between blocks
        Broken,    // the peer closed inside a block: brokenText()
        Refused,   // a header broke the stream's rules: refusedText()
        TimedOut,  // nothing arrived for 10 s: closed without a message
        Failed,    // receiving stopped on this side: FailureReason()
    };
    Q_ENUM(Outcome)

    explicit IncomingMemo(QString peerAddress, QObject* parent = nullptr)
        : QObject(parent), peerAddress_(std::move(peerAddress)) {}

    const QString& PeerAddress() const { return peerAddress_; }
    // Why receiving stopped, once `ended(Failed)` has come; empty before.
    const QString& FailureReason() const { return failureReason_; }
    static QString BrokenText();
    static QString RefusedText();

signals:
    // A memo block is complete (line breaks as received).
    void memoReceived(const QString& text);
    // A file block began; `storedName` is the name in DOWN, numbering
    // included. When `error` is not empty the file could not be created and
    // its content is dropped.
    void fileStarted(int fileIndex, int fileCount, const QString& storedName, const QString& error);
    // At a steady rate while content arrives, and at every file start and end.
    void progress(qint64 doneBytes, qint64 totalBytes, int fileIndex);
    // The file block is complete; `ok` false with the reason when the file
    // could not be written whole.
    void fileFinished(int fileIndex, bool ok, const QString& error);
    // The connection is closed and every file of it is on disk.
    void ended(tolvane::IncomingMemo::Outcome outcome);

public:
    // One signal to come, as the receiving thread queues it.
    struct Report {
        enum class Kind { Memo, FileStarted, Progress, FileFinished, Ended };
        Kind kind;
        int fileIndex = 0;
        int fileCount = 0;
        bool ok = false;
        qint64 doneBytes = 0;
        qint64 totalBytes = 0;
        Outcome outcome = Outcome::Complete;
        QString text = {};   // the memo, the stored name, or for Failed the reason
        QString error = {};  // of fileStarted and fileFinished
    };
    // For the receiving server, on the GUI thread: emits the signals of
    // `reports` in order. False (having stopped there) when a slot deleted
    // this object.
    bool Deliver(const std::vector<Report>& reports);

private:
    QString peerAddress_;
    QString failureReason_;
};

}  // namespace tolvane
