/*
 * Sends one memo, with optional files, to a list of peers and keeps a state per recipient for the
 * window. Start either sends one datagram per peer at once, or starts transfers through the
 * session, at most kMaxParallelTransfers running, each ending transfer freeing a slot for the
 * next. next_ is the first recipient not yet started and running_ counts transfers in flight;
 * CheckFinished emits finished once, when neither leaves work. Stop marks unstarted recipients
 * Stopped and asks running sends to stop.
 */
#include "session/memobatch.h"

#include "session/outgoingmemo.h"

namespace tolvane {

MemoBatch::MemoBatch(Session& session, const std::vector<PeerEntry>& peers, QString text,
                     QStringList paths, bool viaTransfer, QObject* parent)
    : QObject(parent),
      session_(session),
      text_(std::move(text)),
      paths_(std::move(paths)),
      viaTransfer_(viaTransfer) {
    recipients_.reserve(peers.size());
    for (const PeerEntry& peer : peers) {
        Recipient r;
        r.nick = peer.nick;
        r.address = peer.address;
        recipients_.push_back(std::move(r));
    }
    // One slot per recipient, so the index captured by each connection addresses both vectors; a
    // slot stays null until its transfer starts.
    sends_.resize(recipients_.size());
}

MemoBatch::~MemoBatch() {
    // Cuts the connections from sends still alive, so none of their lambdas reaches recipients_
    // while this object is torn down.
    for (const QPointer<OutgoingMemo>& send : sends_)
        if (send) disconnect(send, nullptr, this, nullptr);
}

int MemoBatch::FailedCount() const {
    return int(std::count_if(recipients_.begin(), recipients_.end(), [](const Recipient& r) {
        // A stopped recipient counts as failed: it did not get the memo.
        return r.state == Recipient::State::Failed || r.state == Recipient::State::Stopped;
    }));
}

void MemoBatch::Start() {
    if (!viaTransfer_) {
        // Datagrams leave at once, one per peer; a refusal of the system to
        // send one does not keep the others back.
        for (size_t i = 0; i < recipients_.size(); ++i) {
            Recipient& r = recipients_[i];
            try {
                session_.SendMemoDatagram(r.address.toStdString(), text_.toStdString());
                r.state = Recipient::State::Sent;
            } catch (const std::exception& e) {
                r.state = Recipient::State::Failed;
                r.error = QString::fromStdString(e.what());
            }
            emit recipientChanged(int(i));
        }
        // Marks every recipient as started, so CheckFinished emits finished at once: with 3 peers,
        // running_ 0 and next_ 3.
        next_ = recipients_.size();
        CheckFinished();
        return;
    }
    StartNextTransfers();
    // With no recipients at all, next_ 0 equals size 0 and the batch finishes here.
    CheckFinished();
}

void MemoBatch::StartNextTransfers() {
    while (!stopping_ && running_ < kMaxParallelTransfers && next_ < recipients_.size()) {
        const int index = int(next_++);
        Recipient& r = recipients_[size_t(index)];
        r.state = Recipient::State::Sending;
        OutgoingMemo* send = session_.SendMemo(r.address, text_, paths_);
        sends_[size_t(index)] = send;
        ++running_;
        connect(send, &OutgoingMemo::progress, this, [this, index](qint64 done, qint64 total, int) {
            recipients_[size_t(index)].doneBytes = done;
            recipients_[size_t(index)].totalBytes = total;
            emit recipientChanged(index);
        });
        auto remember = [this, index](const QString& message) {
            // Keeps the first message: a failed report after connectFailed does not overwrite it.
            if (recipients_[size_t(index)].error.isEmpty())
                recipients_[size_t(index)].error = message;
        };
        connect(send, &OutgoingMemo::connectFailed, this, remember);
        connect(send, &OutgoingMemo::failed, this,
                [remember](const QString& message, const QString& detail) {
                    remember(detail.isEmpty() ? message : message + QLatin1Char(' ') + detail);
                });
        connect(send, &OutgoingMemo::finished, this, [this, index](OutgoingMemo::Result result) {
            TransferEnded(index, int(result));
        });
        emit recipientChanged(index);
    }
}

void MemoBatch::TransferEnded(int index, int result) {
    --running_;
    Recipient& r = recipients_[size_t(index)];
    switch (OutgoingMemo::Result(result)) {
        case OutgoingMemo::Result::Completed:
            r.state = Recipient::State::Sent;
            // A completed transfer drops any error remembered on the way.
            r.error.clear();
            break;
        case OutgoingMemo::Result::Stopped:
            r.state = Recipient::State::Stopped;
            break;
        case OutgoingMemo::Result::Failed:
        case OutgoingMemo::Result::ConnectFailed:
            r.state = Recipient::State::Failed;
            break;
    }
    emit recipientChanged(index);
    // The freed slot goes to the next unstarted recipient before the finish check.
    StartNextTransfers();
    CheckFinished();
}

void MemoBatch::Stop() {
    stopping_ = true;
    // Only unstarted recipients; running ones stay Sending until their transfer reports its
    // result.
    for (size_t i = next_; i < recipients_.size(); ++i) {
        recipients_[i].state = Recipient::State::Stopped;
        emit recipientChanged(int(i));
    }
    next_ = recipients_.size();
    for (const QPointer<OutgoingMemo>& send : sends_)
        if (send) send->Stop();
    CheckFinished();
}

void MemoBatch::CheckFinished() {
    // finished_ keeps a later Stop or transfer end from emitting finished twice.
    if (finished_ || running_ > 0 || next_ < recipients_.size()) return;
    finished_ = true;
    emit finished();
}

}  // namespace tolvane
