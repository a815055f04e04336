#pragma once
// Every received memo, whatever way it came (one datagram or a transfer
// connection), passes through one inbox. The inbox decides when a memo gets
// a window: at most kMaxOpenMemos windows that the user has not closed yet,
// the rest waiting in arrival order within a byte budget. Past the budget a
// memo keeps only its event line (and, for a datagram memo, its log record),
// so no host on the network can make the program open windows or hold
// memory without bound.
//
// A transfer writes its files into DOWN at full speed whether its memo has a
// window or not. Its InboxMemo records what arrived, so a window that opens
// late shows exactly what a window open all along would show by then.

#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "session/incomingmemo.h"

namespace tolvane {

// One received memo as the inbox keeps it. Lives on the GUI thread; its
// signals repeat what its transfer reports, after the record is updated.
class InboxMemo : public QObject {
    Q_OBJECT
public:
    struct File {
        int index = 0;
        QString storedName;  // the name in DOWN, numbering included
        enum class State { Receiving, Stored, Failed } state = State::Receiving;
        QString error;       // why it failed
        QString startError;  // why it could not even be created
    };

    InboxMemo(QString peerName, QString peerAddress, QObject* parent);

    const QString& PeerName() const { return peerName_; }
    const QString& PeerAddress() const { return peerAddress_; }
    const QString& Text() const { return text_; }
    // Files in the order they began; a record kept past the byte budget
    // lists only the first ones (FilesNotListed counts the rest).
    const std::vector<File>& Files() const { return files_; }
    int FilesNotListed() const { return filesNotListed_; }
    qint64 DoneBytes() const { return doneBytes_; }
    qint64 TotalBytes() const { return totalBytes_; }
    int ProgressFileIndex() const { return progressIndex_; }
    bool HasProgress() const { return progressIndex_ > 0; }
    bool Ended() const { return ended_; }
    IncomingMemo::Outcome Outcome() const { return outcome_; }
    // Why receiving stopped on this side (outcome Failed).
    const QString& FailureReason() const { return failureReason_; }
    // Something a window would show: a text, a file, or a failure's box.
    bool HasSomethingToShow() const;
    // Bytes of text the record holds (UTF-16), for the inbox's budget.
    qsizetype HeldBytes() const { return heldBytes_; }

    // --- filled by the inbox ---------------------------------------------
    void SetText(const QString& text);
    void StartFile(int index, const QString& storedName, const QString& error);
    void SetProgress(qint64 done, qint64 total, int index);
    void FinishFile(int index, bool ok, const QString& error);
    void End(IncomingMemo::Outcome outcome, const QString& failureReason = {});
    // Whether further file names may be kept (false past the budget).
    std::function<bool(qsizetype bytes)> mayHold;

signals:
    void textChanged(const QString& text);
    void fileStarted(int fileIndex, const QString& storedName, const QString& error);
    void progress(qint64 doneBytes, qint64 totalBytes, int fileIndex);
    void fileFinished(int fileIndex, bool ok, const QString& error);
    void ended(tolvane::IncomingMemo::Outcome outcome);
    // The record's size changed (the inbox keeps its budget).
    void heldBytesChanged(qsizetype delta);

private:
    File* FindFile(int index);
    void Hold(qsizetype bytes);

    QString peerName_;
    QString peerAddress_;
    QString text_;
    std::vector<File> files_;
    int filesNotListed_ = 0;
    qint64 doneBytes_ = 0;
    qint64 totalBytes_ = 0;
    int progressIndex_ = 0;
    bool ended_ = false;
    IncomingMemo::Outcome outcome_ = IncomingMemo::Outcome::Complete;
    QString failureReason_;
    qsizetype heldBytes_ = 0;
};

class MemoInbox : public QObject {
    Q_OBJECT
public:
    // Memo windows the user has not closed yet, at most.
    static constexpr int kMaxOpenMemos = 20;
    // Text held by the memos waiting for a window, at most (UTF-16 bytes).
    static constexpr qsizetype kMaxWaitingBytes = 16 << 20;

    explicit MemoInbox(QObject* parent = nullptr);
    ~MemoInbox() override;

    // A memo that came as one datagram.
    void AddDatagramMemo(const QString& peerName, const QString& peerAddress, const QString& text);
    // A transfer connection was accepted; `handle` reports what it brings
    // and is gone after its `ended`. It enters the inbox with the first
    // thing a window would show, and never when it brought nothing.
    void AddTransfer(IncomingMemo* handle, const QString& peerName, const QString& peerAddress);
    // The window of `memo` is gone: the record goes, and the next waiting
    // memo gets a window.
    void Release(InboxMemo* memo);
    // Opens the newest waiting memo now, beyond the window limit (the user
    // asked for it by clicking its notification). False when none waits.
    bool OpenNewestWaiting();

    int OpenCount() const { return open_; }
    size_t WaitingCount() const { return waiting_.size(); }
    qsizetype WaitingBytes() const { return waitingBytes_; }

signals:
    // A window should show `memo` now; it calls Release when it is gone.
    void memoToShow(tolvane::InboxMemo* memo);
    // `memo` waits for a window (for a notification).
    void memoWaiting(const QString& peerName, const QString& text);
    // A memo that found no room: only its event line remains.
    void memoDropped(const QString& peerName);

private:
    void Enter(InboxMemo* memo);
    void Show(InboxMemo* memo);
    void ShowWaiting(InboxMemo* memo);
    void OpenNextWaiting();
    void Forget(InboxMemo* memo);

    int open_ = 0;
    std::deque<QPointer<InboxMemo>> waiting_;
    qsizetype waitingBytes_ = 0;
};

}  // namespace tolvane
