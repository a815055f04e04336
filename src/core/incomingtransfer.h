#pragma once
// One incoming transfer connection, without the socket: the bytes read are
// fed in, memo texts and file events go to an observer, and each file is
// written straight into DOWN as its content arrives (memory stays flat for
// any file size). The progress counters may be read from another thread
// while Feed runs; everything else belongs to the thread that feeds.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/filesink.h"
#include "core/streamdecoder.h"

namespace tolvane {

// What the window shows when a connection breaks off inside a block, and
// when a header is refused.
inline constexpr std::string_view kBrokenTransferText =
    "통신오류가 발생 하였습니다.\n데이타가 완전하지 않습니다.";
inline constexpr std::string_view kRefusedHeaderText = "TCP HEADER ERROR - CLOSE";

struct FileStartInfo {
    int32_t fileCount = 0;
    int32_t fileIndex = 0;
    int64_t totalBytes = 0;  // progress total from the header
    int64_t blockBytes = 0;
    std::string receivedName;  // the whole received name, decoded to UTF-8
    std::string fileName;      // the name stored in DOWN, numbering included
    std::string path;          // its full path
    std::string error;         // why it could not be created (fileName and path
                               // are then empty); empty when it was
};

// Called on the feeding thread, in stream order.
class IncomingObserver {
public:
    virtual ~IncomingObserver() = default;
    // A complete memo, decoded to UTF-8; CR LF kept as received.
    virtual void MemoReceived(const std::string& text) = 0;
    // A file block has begun. When info.error is set, its content is read
    // and dropped and FileFinished reports it failed.
    virtual void FileStarted(const FileStartInfo& info) = 0;
    // The file block is complete. `ok` is false when the file could not be
    // created or a write (or the close) failed; `error` is then the reason.
    // A block cut off by the end of the connection gets no FileFinished:
    // Finish() reports it as kBroken.
    virtual void FileFinished(bool ok, const std::string& error) = 0;
};

enum class TransferOutcome {
    kComplete,  // ended at a block boundary
    kBroken,    // ended inside a block: kBrokenTransferText
    kRefused,   // a header was refused: kRefusedHeaderText
    kAborted,   // Abort() was called
};

class IncomingTransfer : private StreamSink {
public:
    // `fileSink` turns each created file into the sink its content is written
    // to; empty: MakeDescriptorSink.
    IncomingTransfer(std::string downFolder, IncomingObserver& observer,
                     FileSinkFactory fileSink = {});
    ~IncomingTransfer() override;
    IncomingTransfer(const IncomingTransfer&) = delete;
    IncomingTransfer& operator=(const IncomingTransfer&) = delete;

    // The next bytes read from the connection. False once a header was
    // refused or the transfer aborted: the caller closes the connection.
    bool Feed(const char* data, size_t size);
    bool Feed(std::string_view bytes) { return Feed(bytes.data(), bytes.size()); }

    // File content may also be written into the file without passing
    // through memory (splice from the socket), then reported here so that
    // the stream stays framed. DirectTarget gives the file's descriptor and
    // the content bytes the current file block still holds; fd is -1 when
    // the next bytes must go through Feed (no file content comes next, the
    // file failed or could not be created, or its sink takes no direct
    // writes).
    struct DirectWrite {
        int fd = -1;
        int64_t bytes = 0;
    };
    DirectWrite DirectTarget() const;
    // A received file is open (closing it may take a while on a slow disk).
    bool HasOpenFile() const { return file_ != nullptr; }
    // `n` content bytes (at most DirectTarget().bytes) went into the file.
    // Bytes that a direct write could not take are fed as usual.
    void WroteDirectly(size_t n);

    // The peer closed the connection. A file cut off is closed with what was
    // written and stays in DOWN.
    TransferOutcome Finish();
    // The connection is dropped (a silent peer): closes any open file,
    // reports nothing; Feed refuses from now on.
    void Abort();

    // Progress: a file block's 32 header bytes and its content count, its
    // name does not; memo blocks do not count. TotalBytes comes from each
    // file block's header; after the last file (FileIndex == FileCount)
    // DoneBytes equals TotalBytes.
    int64_t DoneBytes() const { return doneBytes_.load(std::memory_order_relaxed); }
    int64_t TotalBytes() const { return totalBytes_.load(std::memory_order_relaxed); }
    int32_t FileIndex() const { return fileIndex_.load(std::memory_order_relaxed); }
    int32_t FileCount() const { return fileCount_.load(std::memory_order_relaxed); }

private:
    void OnMemo(std::string_view ansiText) override;
    void OnFileStart(const BlockHeader& header, std::string_view ansiName) override;
    void OnFileContent(std::string_view bytes) override;
    void OnFileEnd() override;
    void OnRefused(const BlockHeader& header, HeaderFault fault) override;

    // Closes the open file; a failure the close reports goes to fileError_.
    void CloseFile();

    std::string downFolder_;
    IncomingObserver& observer_;
    FileSinkFactory fileSink_;
    StreamDecoder decoder_{*this};
    bool aborted_ = false;

    std::unique_ptr<FileSink> file_;  // the file being received; null when none or not created
    std::string fileError_;           // the first failure of the current file
    bool lastFile_ = false;           // FileIndex == FileCount for the current block
    int64_t contentLeft_ = 0;         // of the current file block
    bool skipWrite_ = false;          // while the decoder is told of bytes written directly

    std::atomic<int64_t> doneBytes_{0};
    std::atomic<int64_t> totalBytes_{0};
    std::atomic<int32_t> fileIndex_{0};
    std::atomic<int32_t> fileCount_{0};
};

}  // namespace tolvane
