#pragma once
// One outgoing transfer as the memo window sees it: a GUI-thread object that
// connects to the peer's port 8124 and runs the send on a thread of its own,
// reporting through signals. The window hands over copies of the text and
// the attachment list at Start(), so that picking or dropping files during a
// send cannot touch it; the thread never holds a widget.
//
// Destroying the object stops the send and waits for its thread, which ends
// at once whatever it was doing (connecting to a peer that never answers, or
// writing to one that reads nothing); the window still keeps the object until
// finished() has come, to learn how the send ended.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QTimer;

namespace tolvane {

class OutgoingMemo : public QObject {
    Q_OBJECT
public:
    enum class Result {
        Completed,      // every byte went out
        Stopped,        // Stop() was called (no failure is reported then)
        Failed,         // a send, an attachment or the connection failed
        ConnectFailed,  // no connection (refused, timed out, no route)
    };
    Q_ENUM(Result)

    OutgoingMemo(QString peerAddress, quint16 port, QObject* parent = nullptr);
    ~OutgoingMemo() override;

    // Connects (off the GUI thread, giving up after 5 s) and sends `text`
    // (UTF-8 is taken from the QString; empty: no memo block) and the files
    // `paths` (full paths; the bare names go on the wire).
    void Start(const QString& text, const QStringList& paths);
    // Ends the send: a connect in progress or a write blocked on the peer
    // ends at once, otherwise the send stops before its next chunk.
    // finished(Stopped) follows, with no connectFailed or failed before it,
    // unless the send had already completed or failed.
    void Stop();
    bool Running() const;

signals:
    // The connection could not be made: the text names the address, the
    // port and the reason.
    void connectFailed(const QString& message);
    // A file block begins (1-based index; the bare name).
    void fileStarted(int fileIndex, const QString& name);
    // At a steady rate while content goes out, and at every file start and end.
    void progress(qint64 doneBytes, qint64 totalBytes, int fileIndex);
    // The file went out whole.
    void fileSent(int fileIndex);
    // "ERROR! - Message send failed!" or "ERROR! - File send failed!", and
    // a detail naming the file and the reason.
    void failed(const QString& message, const QString& detail);
    // The thread has ended and the connection is closed.
    void finished(tolvane::OutgoingMemo::Result result);

private:
    struct Worker;
    void ReportProgress();

    QString peerAddress_;
    quint16 port_;
    QTimer* progressTimer_;
    qint64 lastDone_ = -1;
    qint64 lastTotal_ = -1;
    int lastIndex_ = -1;
    std::unique_ptr<Worker> worker_;
};

}  // namespace tolvane
