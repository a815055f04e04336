#include "core/outgoingtransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/blockheader.h"
#include "core/codepage.h"
#include "core/datagram.h"

namespace tolvane {
namespace {

// An attachment opened for reading, with its size at the moment it was
// opened. Closes itself.
class OpenAttachment {
public:
    OpenAttachment() = default;
    ~OpenAttachment() {
        if (fd_ >= 0) close(fd_);
    }
    OpenAttachment(const OpenAttachment&) = delete;
    OpenAttachment& operator=(const OpenAttachment&) = delete;

    // Empty text on success, otherwise the reason. Only a regular file can be
    // sent: a folder or a device has no size to announce in the header.
    // O_NONBLOCK keeps open() from waiting for a writer when the path names a
    // FIFO; reads from a regular file are not affected by it.
    std::string Open(const std::string& path) {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) return std::strerror(errno);
        struct stat st {};
        if (fstat(fd_, &st) != 0) return std::strerror(errno);
        if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
        if (!S_ISREG(st.st_mode)) return "not a regular file";
        size_ = static_cast<int64_t>(st.st_size);
        return {};
    }

    int Fd() const { return fd_; }
    int64_t Size() const { return size_; }

private:
    int fd_ = -1;
    int64_t size_ = 0;
};

std::string FileDetail(const Attachment& file, std::string_view reason) {
    return file.fullPath + ": " + std::string(reason);
}

}  // namespace

size_t ByteSink::WriteFromFile(int fd, size_t n) {
    if (buffer_.size() < n) buffer_.resize(n);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, buffer_.data() + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw TransferError(std::strerror(errno));
        }
        if (r == 0) break;
        got += size_t(r);
    }
    if (got > 0) Write(buffer_.data(), got);
    return got;
}

OutgoingTransfer::OutgoingTransfer(std::string memoText, std::vector<Attachment> attachments)
    : memoText_(std::move(memoText)), attachments_(std::move(attachments)) {}

TransferResult OutgoingTransfer::Run(ByteSink& sink, TransferObserver& observer,
                                     const std::atomic<bool>& stop) {
    if (stop) return TransferResult::Stopped;
    if (!memoText_.empty() && !SendMemo(sink, observer)) return TransferResult::Failed;
    if (attachments_.empty()) return TransferResult::Completed;
    if (!MeasureAttachments(observer)) return TransferResult::Failed;

    for (int index = 1; index <= static_cast<int>(attachments_.size()); ++index) {
        if (stop) return TransferResult::Stopped;
        TransferResult result = SendFile(index, sink, observer, stop);
        if (result != TransferResult::Completed) return result;
    }
    return TransferResult::Completed;
}

bool OutgoingTransfer::SendMemo(ByteSink& sink, TransferObserver& observer) {
    // The whole block in one write: the reader on the other side expects the
    // memo as one piece.
    const std::string block = MakeMemoBlock(ToAnsi(ToCrLf(memoText_)));
    try {
        sink.Write(block.data(), block.size());
    } catch (const std::exception& e) {
        observer.Failed(kMemoSendFailedText, e.what());
        return false;
    }
    return true;
}

// Every file block carries the same progress total, so it must be known
// before the first one. The full path counts here, although only the bare
// name goes on the wire: the peers on Windows count it so, and their progress
// bars must agree.
bool OutgoingTransfer::MeasureAttachments(TransferObserver& observer) {
    int64_t total = 0;
    for (const Attachment& file : attachments_) {
        OpenAttachment opened;
        if (std::string error = opened.Open(file.fullPath); !error.empty()) {
            observer.Failed(kFileSendFailedText, FileDetail(file, error));
            return false;
        }
        // The reader keeps the name in a fixed field; a longer one would not
        // fit there.
        if (ToAnsi(file.bareName).size() > size_t(kMaxNameBytes)) {
            observer.Failed(kFileSendFailedText,
                            FileDetail(file, "the file name is longer than " +
                                                 std::to_string(kMaxNameBytes) + " bytes"));
            return false;
        }
        total += int64_t(kBlockHeaderBytes) + int64_t(ToAnsi(file.fullPath).size()) + opened.Size();
    }
    totalBytes_ = total;
    return true;
}

TransferResult OutgoingTransfer::SendFile(int index, ByteSink& sink, TransferObserver& observer,
                                          const std::atomic<bool>& stop) {
    const Attachment& file = attachments_[size_t(index) - 1];
    auto fail = [&](std::string_view reason) {
        observer.Failed(kFileSendFailedText, FileDetail(file, reason));
        return TransferResult::Failed;
    };

    // Measured again: the file may have changed since the totals pass, and
    // the header must announce exactly what follows.
    OpenAttachment opened;
    if (std::string error = opened.Open(file.fullPath); !error.empty()) return fail(error);
    const int64_t size = opened.Size();

    fileIndex_ = index;
    observer.SendStart(index, file.bareName);
    try {
        const std::string start =
            MakeFileBlockStart(static_cast<int32_t>(attachments_.size()), index, TotalBytes(),
                               ToAnsi(file.bareName), size);
        sink.Write(start.data(), start.size());

        // A file that grows meanwhile is cut at the announced size, so the
        // next block starts where the peer expects it. One that shrinks
        // cannot fill its block: the transfer ends there.
        int64_t left = size;
        while (left > 0) {
            if (stop) return TransferResult::Stopped;
            const size_t want = size_t(std::min<int64_t>(left, int64_t(kChunkBytes)));
            const size_t moved = sink.WriteFromFile(opened.Fd(), want);
            left -= int64_t(moved);
            doneBytes_ += int64_t(moved);
            if (moved < want) {
                return fail("the file became shorter while it was sent (" +
                            std::to_string(size - left) + " of " + std::to_string(size) +
                            " bytes)");
            }
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    observer.SendEnd(index);
    return TransferResult::Completed;
}

}  // namespace tolvane
