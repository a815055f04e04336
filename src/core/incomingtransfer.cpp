#include "core/incomingtransfer.h"

#include <algorithm>
#include <utility>

#include "core/codepage.h"
#include "core/downfolder.h"

namespace tolvane {

IncomingTransfer::IncomingTransfer(std::string downFolder, IncomingObserver& observer,
                                   FileSinkFactory fileSink)
    : downFolder_(std::move(downFolder)), observer_(observer), fileSink_(std::move(fileSink)) {}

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

IncomingTransfer::DirectWrite IncomingTransfer::DirectTarget() const {
    if (aborted_ || contentLeft_ == 0 || !file_ || !fileError_.empty()) return {};
    const int fd = file_->Descriptor();
    if (fd < 0) return {};
    return {fd, contentLeft_};
}

void IncomingTransfer::WroteDirectly(size_t n) {
    if (aborted_) return;
    // The decoder frames the stream; it is handed the bytes as content it
    // need not copy anywhere (views of zeros that are never written), so
    // that it ends the block, and reports it, exactly as for bytes fed.
    static const char kZeros[64 * 1024] = {};
    skipWrite_ = true;
    while (n > 0) {
        const size_t piece = std::min(n, sizeof kZeros);
        decoder_.Feed(kZeros, piece);
        n -= piece;
    }
    skipWrite_ = false;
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
    contentLeft_ = header.blockBytes - int64_t(kBlockHeaderBytes) - header.nameBytes;

    CreateResult created = CreateReceivedFile(downFolder_, ansiName);
    if (created.ok()) {
        file_ = fileSink_ ? fileSink_(created.file.fd, created.file.path)
                          : MakeDescriptorSink(created.file.fd);
    }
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
    if (file_ && fileError_.empty() && !skipWrite_) {
        if (int error = file_->Write(bytes)) fileError_ = SystemErrorText(error);
    }
    contentLeft_ -= int64_t(bytes.size());
    doneBytes_.fetch_add(int64_t(bytes.size()), std::memory_order_relaxed);
}

void IncomingTransfer::OnFileEnd() {
    CloseFile();
    if (lastFile_) doneBytes_.store(totalBytes_.load(std::memory_order_relaxed));
    observer_.FileFinished(fileError_.empty(), fileError_);
}

void IncomingTransfer::OnRefused(const BlockHeader&, HeaderFault) {}

void IncomingTransfer::CloseFile() {
    if (!file_) return;
    if (int error = file_->Close(); error != 0 && fileError_.empty())
        fileError_ = SystemErrorText(error);
    file_.reset();
}

}  // namespace tolvane
