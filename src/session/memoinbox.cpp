#include "session/memoinbox.h"

namespace tolvane {

namespace {
qsizetype TextBytes(const QString& text) { return text.size() * qsizetype(sizeof(QChar)); }
// What one listed file costs beside its name.
constexpr qsizetype kFileRecordBytes = 64;
}  // namespace

// --- InboxMemo ------------------------------------------------------------------

InboxMemo::InboxMemo(QString peerName, QString peerAddress, QObject* parent)
    : QObject(parent), peerName_(std::move(peerName)), peerAddress_(std::move(peerAddress)) {}

bool InboxMemo::HasSomethingToShow() const {
    if (!text_.isEmpty() || !files_.empty() || filesNotListed_ > 0) return true;
    // A broken or refused transfer has a box to show even without content.
    return ended_ && outcome_ != IncomingMemo::Outcome::Complete &&
           outcome_ != IncomingMemo::Outcome::TimedOut;
}

void InboxMemo::Hold(qsizetype bytes) {
    heldBytes_ += bytes;
    emit heldBytesChanged(bytes);
}

void InboxMemo::SetText(const QString& text) {
    const qsizetype delta = TextBytes(text) - TextBytes(text_);
    text_ = text;
    Hold(delta);
    emit textChanged(text_);
}

InboxMemo::File* InboxMemo::FindFile(int index) {
    // Files end in the order they began, so the one asked for is nearly
    // always the last.
    for (auto it = files_.rbegin(); it != files_.rend(); ++it)
        if (it->index == index) return &*it;
    return nullptr;
}

void InboxMemo::StartFile(int index, const QString& storedName, const QString& error) {
    const qsizetype bytes = TextBytes(storedName) + TextBytes(error) + kFileRecordBytes;
    if (mayHold && !mayHold(bytes)) {
        ++filesNotListed_;
    } else {
        File file;
        file.index = index;
        file.storedName = storedName;
        if (!error.isEmpty()) {
            file.state = File::State::Failed;
            file.error = error;
            file.startError = error;
        }
        files_.push_back(std::move(file));
        Hold(bytes);
    }
    emit fileStarted(index, storedName, error);
}

void InboxMemo::SetProgress(qint64 done, qint64 total, int index) {
    doneBytes_ = done;
    totalBytes_ = total;
    progressIndex_ = index;
    emit progress(done, total, index);
}

void InboxMemo::FinishFile(int index, bool ok, const QString& error) {
    if (File* file = FindFile(index); file && file->state == File::State::Receiving) {
        file->state = ok ? File::State::Stored : File::State::Failed;
        file->error = error;
        Hold(TextBytes(error));
    }
    emit fileFinished(index, ok, error);
}

void InboxMemo::End(IncomingMemo::Outcome outcome, const QString& failureReason) {
    if (ended_) return;
    ended_ = true;
    outcome_ = outcome;
    failureReason_ = failureReason;
    emit ended(outcome);
}

// --- MemoInbox ------------------------------------------------------------------

MemoInbox::MemoInbox(QObject* parent) : QObject(parent) {}

MemoInbox::~MemoInbox() = default;

void MemoInbox::AddDatagramMemo(const QString& peerName, const QString& peerAddress,
                                const QString& text) {
    auto* memo = new InboxMemo(peerName, peerAddress, this);
    memo->SetText(text);
    memo->End(IncomingMemo::Outcome::Complete);
    Enter(memo);
}

void MemoInbox::AddTransfer(IncomingMemo* handle, const QString& peerName,
                            const QString& peerAddress) {
    auto* memo = new InboxMemo(peerName, peerAddress, this);
    // Not in the inbox yet: a connection that brings nothing never takes a
    // window or a place in the queue.
    auto entered = std::make_shared<bool>(false);
    auto enterOnce = [this, memo, entered] {
        if (*entered) return;
        *entered = true;
        Enter(memo);
    };
    connect(handle, &IncomingMemo::memoReceived, memo, [memo, enterOnce](const QString& text) {
        memo->SetText(text);
        enterOnce();
    });
    connect(handle, &IncomingMemo::fileStarted, memo,
            [memo, enterOnce](int index, int, const QString& storedName, const QString& error) {
                memo->StartFile(index, storedName, error);
                enterOnce();
            });
    connect(handle, &IncomingMemo::progress, memo, &InboxMemo::SetProgress);
    connect(handle, &IncomingMemo::fileFinished, memo, &InboxMemo::FinishFile);
    connect(handle, &IncomingMemo::ended, memo,
            [this, memo, entered, enterOnce, handle](IncomingMemo::Outcome outcome) {
                memo->End(outcome, handle->FailureReason());
                if (*entered) return;
                if (memo->HasSomethingToShow())
                    enterOnce();
                else
                    memo->deleteLater();  // nothing arrived: nothing to show
            });
}

void MemoInbox::Enter(InboxMemo* memo) {
    if (open_ < kMaxOpenMemos) {
        Show(memo);
        return;
    }
    // The queue is bounded too: past it a memo keeps only its event line,
    // so a flood cannot eat the memory. Its files still land in DOWN.
    if (waitingBytes_ + memo->HeldBytes() > kMaxWaitingBytes) {
        emit memoDropped(memo->PeerName());
        Forget(memo);
        return;
    }
    waitingBytes_ += memo->HeldBytes();
    waiting_.push_back(memo);
    // While it waits, what it brings on counts against the budget, and
    // file names past the budget are only counted.
    memo->mayHold = [this](qsizetype bytes) { return waitingBytes_ + bytes <= kMaxWaitingBytes; };
    connect(memo, &InboxMemo::heldBytesChanged, this,
            [this](qsizetype delta) { waitingBytes_ += delta; });
    emit memoWaiting(memo->PeerName(), memo->Text());
}

void MemoInbox::Show(InboxMemo* memo) {
    ++open_;
    memo->mayHold = nullptr;  // a window shows everything anyway
    emit memoToShow(memo);
}

void MemoInbox::Release(InboxMemo* memo) {
    if (!memo) return;
    --open_;
    Forget(memo);
    OpenNextWaiting();
}

void MemoInbox::Forget(InboxMemo* memo) {
    disconnect(memo, nullptr, this, nullptr);
    memo->deleteLater();
}

// A waiting memo leaves the queue for a window: its bytes no longer count
// against the budget.
void MemoInbox::ShowWaiting(InboxMemo* memo) {
    disconnect(memo, &InboxMemo::heldBytesChanged, this, nullptr);
    waitingBytes_ -= memo->HeldBytes();
    Show(memo);
}

void MemoInbox::OpenNextWaiting() {
    while (open_ < kMaxOpenMemos && !waiting_.empty()) {
        QPointer<InboxMemo> next = waiting_.front();
        waiting_.pop_front();
        if (next) ShowWaiting(next);
    }
}

bool MemoInbox::OpenNewestWaiting() {
    while (!waiting_.empty()) {
        QPointer<InboxMemo> newest = waiting_.back();
        waiting_.pop_back();
        if (!newest) continue;
        ShowWaiting(newest);
        return true;
    }
    return false;
}

}  // namespace tolvane
