#include "core/incomingtransfer.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/codepage.h"
#include "core/downfolder.h"

namespace tolvane {
namespace {

// Writes all of `bytes`, going on after partial writes and signals.
// Returns 0 or the errno of the failure.
int WriteAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A regular file that takes nothing is full; do not spin on it.
        if (n == 0) return ENOSPC;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

IncomingTransfer::IncomingTransfer(std::string downFolder, IncomingObserver& observer)
    : downFolder_(std::move(downFolder)), observer_(observer) {}

IncomingTransfer::~IncomingTransfer() { CloseFile(); }

bool IncomingTransfer::Feed(const char* data, size_t size) {
    if (aborted_) return false;
    return decoder_.Feed(data, size);
}

TransferOutcome IncomingTransfer::Finish() {
    if (aborted_) return TransferOutcome::kAborted;
    // A file cut off keeps what was written; it is never reported as whole.
    CloseFile();
    switch (decoder_.Finish()) {
        case StreamEnd::kAtBoundary:
            return TransferOutcome::kComplete;
        case StreamEnd::kCutInBlock:
            return TransferOutcome::kBroken;
        case StreamEnd::kRefused:
            break;
    }
    return TransferOutcome::kRefused;
}

void IncomingTransfer::Abort() {
    aborted_ = true;
    CloseFile();
}

void IncomingTransfer::OnMemo(std::string_view ansiText) {
    observer_.MemoReceived(FromAnsi(ansiText));
}

void IncomingTransfer::OnFileStart(const BlockHeader& header, std::string_view ansiName) {
    fileCount_.store(header.fileCount, std::memory_order_relaxed);
    fileIndex_.store(header.fileIndex, std::memory_order_relaxed);
    totalBytes_.store(header.totalBytes, std::memory_order_relaxed);
    doneBytes_.fetch_add(int64_t(kBlockHeaderBytes), std::memory_order_relaxed);
    lastFile_ = header.fileIndex == header.fileCount;

    CreateResult created = CreateReceivedFile(downFolder_, ansiName);
    fd_ = created.file.fd;
    fileError_ = created.error;

    FileStartInfo info;
    info.fileCount = header.fileCount;
    info.fileIndex = header.fileIndex;
    info.totalBytes = header.totalBytes;
    info.blockBytes = header.blockBytes;
    info.receivedName = FromAnsi(ansiName);
    info.fileName = std::move(created.file.fileName);
    info.path = std::move(created.file.path);
    info.error = std::move(created.error);
    observer_.FileStarted(info);
}

void IncomingTransfer::OnFileContent(std::string_view bytes) {
    // After a failure the rest of the block is still read, so that the next
    // block is framed right, but no longer written: the file is lost anyway.
    if (fd_ >= 0 && fileError_.empty()) {
        if (int error = WriteAll(fd_, bytes)) fileError_ = SystemErrorText(error);
    }
    doneBytes_.fetch_add(int64_t(bytes.size()), std::memory_order_relaxed);
}

void IncomingTransfer::OnFileEnd() {
    CloseFile();
    if (lastFile_) doneBytes_.store(totalBytes_.load(std::memory_order_relaxed));
    observer_.FileFinished(fileError_.empty(), fileError_);
}

void IncomingTransfer::OnRefused(const BlockHeader&, HeaderFault) {}

void IncomingTransfer::CloseFile() {
    if (fd_ < 0) return;
    // A file system may report a failed write only at close (NFS, quotas).
    // On Linux the descriptor is gone even when close fails, so no retry.
    if (close(fd_) != 0 && errno != EINTR && fileError_.empty())
        fileError_ = SystemErrorText(errno);
    fd_ = -1;
}

}  // namespace tolvane
