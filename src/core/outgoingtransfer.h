#pragma once
// The sending side of a TCP transfer (port 8124): one memo block when there is
// a text, then one file block per attachment, written to a byte sink. No
// sockets here: the program hands in a sink over its connection, the tests a
// sink in memory.
//
// A failure ends the transfer where it happens: nothing more is written to
// the sink, no later file is reported sent, and the caller closes the
// connection, so the peer keeps what arrived and sees the stream end early.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane {

// Reported through TransferObserver::Failed, word for word as the memo
// window shows them.
constexpr const char* kMemoSendFailedText = "ERROR! - Message send failed!";
constexpr const char* kFileSendFailedText = "ERROR! - File send failed!";

// A write that did not go out; what() is the reason ("Broken pipe").
class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the stream goes. Write takes all `n` bytes or throws TransferError.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(const char* data, size_t n) = 0;

    // File content: takes up to `n` bytes of the open file `fd` from its
    // current offset on and advances the offset past them. Returns how many
    // went out: fewer than `n` only when the file ended first. Throws
    // TransferError when reading or writing fails. This default reads the
    // bytes and hands them to one Write; a sink over a socket overrides it to
    // let the kernel move them from the page cache without a copy.
    virtual size_t WriteFromFile(int fd, size_t n);

private:
    std::vector<char> buffer_;  // the default WriteFromFile's, kept between calls
};

struct Attachment {
    std::string fullPath;  // UTF-8; opened, and counted in the progress total
    std::string bareName;  // UTF-8; the name the peer receives
};

// Called on the sending thread; a window forwards the calls to its own thread.
class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    // File `fileIndex` (1-based) starts: "File '<name>' sending ...".
    virtual void SendStart(int fileIndex, const std::string& bareName) = 0;
    // Every byte of file `fileIndex` went out: " ok".
    virtual void SendEnd(int fileIndex) = 0;
    // The transfer ended early. `message` is kMemoSendFailedText or
    // kFileSendFailedText; `detail` names the file, if any, and the reason.
    virtual void Failed(const std::string& message, const std::string& detail) = 0;
};

enum class TransferResult {
    Completed,  // every byte went out
    Stopped,    // the stop flag was set
    Failed,     // reported through TransferObserver::Failed
};

class OutgoingTransfer {
public:
    // File content goes out in pieces of this size (the last one shorter);
    // the stop flag is checked and the progress counted once per piece.
    static constexpr size_t kChunkBytes = 1024 * 1024;

    // The text and the list are copies, taken when the send starts: the
    // window may change its own lists while this runs on another thread.
    OutgoingTransfer(std::string memoText, std::vector<Attachment> attachments);

    // Sends everything; call once. Returns early when `stop` becomes true.
    TransferResult Run(ByteSink& sink, TransferObserver& observer, const std::atomic<bool>& stop);

    // Progress, readable from any thread while Run works.
    // The header's TotalBytes: per attachment 32 + the CP949 bytes of its
    // full path + its size (0 until every attachment has been measured).
    int64_t TotalBytes() const { return totalBytes_.load(std::memory_order_relaxed); }
    // File content bytes written so far, all files together.
    int64_t DoneBytes() const { return doneBytes_.load(std::memory_order_relaxed); }
    // 1-based number of the file being sent; 0 before the first.
    int FileIndex() const { return fileIndex_.load(std::memory_order_relaxed); }

private:
    bool SendMemo(ByteSink& sink, TransferObserver& observer);
    bool MeasureAttachments(TransferObserver& observer);
    TransferResult SendFile(int index, ByteSink& sink, TransferObserver& observer,
                            const std::atomic<bool>& stop);

    const std::string memoText_;
    const std::vector<Attachment> attachments_;
    std::atomic<int64_t> totalBytes_{0};
    std::atomic<int64_t> doneBytes_{0};
    std::atomic<int> fileIndex_{0};
};

}  // namespace tolvane
