#pragma once
// One memo to several peers: on the wire it is one memo per peer, exactly as
// if sent one by one, each by the same rule (one datagram when short and
// without files, else a transfer). At most kMaxParallelTransfers transfers
// run at once; a failure to one peer never stops the others. The session
// owns the batch; a window follows it through its signals.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <vector>

#include "session/session.h"

namespace tolvane {

class OutgoingMemo;

class MemoBatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxParallelTransfers = 4;

    struct Recipient {
        QString nick;
        QString address;
        enum class State { Waiting, Sending, Sent, Failed, Stopped } state = State::Waiting;
        QString error;  // why it failed
        qint64 doneBytes = 0;
        qint64 totalBytes = 0;
    };

    // `viaTransfer`: the memo goes as a transfer (else as one datagram each).
    MemoBatch(Session& session, const std::vector<PeerEntry>& peers, QString text,
              QStringList paths, bool viaTransfer, QObject* parent);
    ~MemoBatch() override;

    void Start();
    // Stops what still runs and sends nothing more; finished follows.
    void Stop();
    const std::vector<Recipient>& Recipients() const { return recipients_; }
    bool Finished() const { return finished_; }
    int FailedCount() const;

signals:
    // Recipient `index` changed (started, progress, sent, failed).
    void recipientChanged(int index);
    void finished();

private:
    void StartNextTransfers();
    void TransferEnded(int index, int result);
    void CheckFinished();

    Session& session_;
    std::vector<Recipient> recipients_;
    const QString text_;
    const QStringList paths_;
    const bool viaTransfer_;
    size_t next_ = 0;
    int running_ = 0;
    bool stopping_ = false;
    bool finished_ = false;
    std::vector<QPointer<OutgoingMemo>> sends_;
};

}  // namespace tolvane
