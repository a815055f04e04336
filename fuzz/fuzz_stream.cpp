// The transfer stream on TCP 8124 as anyone may send it: the stream decoder
// and the incoming transfer that stores files in DOWN, fed in pieces of
// random size, and the DOWN naming of whatever names arrive.
//
// Input layout:
//   byte 0   how the stream is cut: bits 0-3 give the largest piece
//            (1 << n bytes; 0 feeds it whole), bit 4 aborts the transfer
//            after a chosen piece instead of finishing it
//   byte 1   seed of the piece sizes (and of the abort point)
//   rest     the stream
// The whole input also goes through LocalFileName and NumberedFileName as
// a received name.
//
// What must hold:
//   - the decoder reports the same events whatever the pieces (content runs
//     joined), and a file block's content is exactly what its header frames;
//   - every file the transfer reports is created directly inside DOWN under
//     a usable name, and holds exactly the content that arrived for it;
//   - nothing else appears in DOWN or beside it.

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/downfolder.h"
#include "core/incomingtransfer.h"
#include "core/streamdecoder.h"
#include "fuzz_support.h"

namespace tolvane::fuzz {
namespace {

namespace fs = std::filesystem;

// ---- the decoder's events --------------------------------------------------

struct Event {
    enum Kind { kMemo, kStart, kContent, kEnd, kRefused } kind;
    BlockHeader header;  // kStart, kRefused
    std::string bytes;   // memo text, file name or content
    HeaderFault fault = HeaderFault::kNone;
    bool operator==(const Event&) const = default;
};

std::string Describe(const std::vector<Event>& events) {
    std::string out;
    for (const Event& e : events)
        out += std::to_string(int(e.kind)) + ":" + std::to_string(e.bytes.size()) + " ";
    return out;
}

class RecordingSink final : public StreamSink {
public:
    std::vector<Event> events;

    void OnMemo(std::string_view text) override {
        FUZZ_CHECK(!refused_, "memo after a refusal");
        FUZZ_CHECK(int64_t(text.size()) <= kMaxMemoBlockBytes - int64_t(kBlockHeaderBytes),
                   "memo longer than a memo block can be");
        events.push_back({Event::kMemo, {}, std::string(text)});
    }
    void OnFileStart(const BlockHeader& h, std::string_view name) override {
        FUZZ_CHECK(!refused_, "file after a refusal");
        FUZZ_CHECK(CheckBlockHeader(h) == HeaderFault::kNone, "file block with a bad header");
        FUZZ_CHECK(h.nameBytes == int32_t(name.size()), "name of the wrong length");
        events.push_back({Event::kStart, h, std::string(name)});
        contentLeft_ = h.blockBytes - int64_t(kBlockHeaderBytes) - h.nameBytes;
        inFile_ = true;
    }
    void OnFileContent(std::string_view bytes) override {
        FUZZ_CHECK(inFile_, "content outside a file block");
        FUZZ_CHECK(!bytes.empty(), "empty content run");
        FUZZ_CHECK(int64_t(bytes.size()) <= contentLeft_, "content beyond the block");
        contentLeft_ -= int64_t(bytes.size());
        if (!events.empty() && events.back().kind == Event::kContent)
            events.back().bytes.append(bytes);
        else
            events.push_back({Event::kContent, {}, std::string(bytes)});
    }
    void OnFileEnd() override {
        FUZZ_CHECK(inFile_ && contentLeft_ == 0, "file block ended before its content");
        inFile_ = false;
        events.push_back({Event::kEnd, {}, {}});
    }
    void OnRefused(const BlockHeader& h, HeaderFault fault) override {
        FUZZ_CHECK(!refused_, "refused twice");
        FUZZ_CHECK(fault != HeaderFault::kNone && CheckBlockHeader(h) == fault,
                   "refusal without a fault");
        refused_ = true;
        events.push_back({Event::kRefused, h, {}, fault});
    }

private:
    bool refused_ = false;
    bool inFile_ = false;
    int64_t contentLeft_ = 0;
};

// ---- the pieces ------------------------------------------------------------

// xorshift32: a cheap, fixed sequence of piece sizes for a given seed.
class Pieces {
public:
    Pieces(uint8_t mode, uint8_t seed)
        : shift_(mode & 15), state_(0x9E3779B9u ^ (seed * 2654435761u)) {}
    size_t Next(size_t left) {
        if (shift_ == 0) return left;
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return std::min(left, size_t(1) + state_ % (size_t(1) << shift_));
    }
    uint32_t Random() { return state_; }

private:
    int shift_;
    uint32_t state_;
};

std::vector<std::string_view> CutInPieces(std::string_view stream, Pieces& pieces) {
    std::vector<std::string_view> out;
    while (!stream.empty()) {
        size_t n = pieces.Next(stream.size());
        out.push_back(stream.substr(0, n));
        stream.remove_prefix(n);
    }
    return out;
}

// ---- the transfer ------------------------------------------------------------

struct StoredFile {
    FileStartInfo info;
    bool finished = false;
};

class RecordingObserver final : public IncomingObserver {
public:
    explicit RecordingObserver(const std::string& down) : down_(down) {}

    const IncomingTransfer* transfer = nullptr;  // set once it exists
    std::vector<std::string> memos;
    std::vector<StoredFile> files;

    void MemoReceived(const std::string& text) override {
        FUZZ_CHECK(IsValidUtf8(text), "memo text is not UTF-8");
        memos.push_back(text);
    }
    void FileStarted(const FileStartInfo& info) override {
        FUZZ_CHECK(files.empty() || files.back().finished, "a file started inside another");
        // Any name can be stored on a RAM disk: numbering resolves clashes,
        // shortening resolves length.
        FUZZ_CHECK(info.error.empty(), "file not created: " + info.error);
        const std::string& name = info.fileName;
        FUZZ_CHECK(!name.empty() && name != "." && name != "..", "unusable name '" + name + "'");
        FUZZ_CHECK(name.find('/') == std::string::npos, "name with a slash: " + name);
        FUZZ_CHECK(name.find('\0') == std::string::npos, "name with a NUL");
        FUZZ_CHECK(name.size() <= NAME_MAX, "name too long");
        FUZZ_CHECK(info.path == down_ + "/" + name, "path " + info.path);
        FUZZ_CHECK(fs::path(info.path).parent_path() == fs::path(down_),
                   "file outside DOWN: " + info.path);
        struct stat st;
        FUZZ_CHECK(lstat(info.path.c_str(), &st) == 0 && S_ISREG(st.st_mode),
                   "no regular file at " + info.path);
        FUZZ_CHECK(IsValidUtf8(info.receivedName), "received name is not UTF-8");
        files.push_back({info});
    }
    void FileFinished(bool ok, const std::string& error) override {
        FUZZ_CHECK(!files.empty() && !files.back().finished, "finished without a start");
        FUZZ_CHECK(ok && error.empty(), "file failed: " + error);
        files.back().finished = true;
        // After the last file of a transfer, progress stands at its total.
        const FileStartInfo& info = files.back().info;
        if (info.fileIndex == info.fileCount)
            FUZZ_CHECK(transfer->DoneBytes() == transfer->TotalBytes(),
                       std::to_string(transfer->DoneBytes()) + " of " +
                           std::to_string(transfer->TotalBytes()));
    }

private:
    const std::string& down_;
};

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckStoredName(std::string_view ansiName) {
    std::string local = LocalFileName(ansiName);
    FUZZ_CHECK(!local.empty() && local != "." && local != "..", "local name '" + local + "'");
    FUZZ_CHECK(local.find('/') == std::string::npos, "local name with a slash: " + local);
    FUZZ_CHECK(local.find('\0') == std::string::npos, "local name with a NUL");
    FUZZ_CHECK(IsValidUtf8(local), "local name is not UTF-8");
}

// LocalFileName and NumberedFileName on the raw input, with a number and a
// length limit taken from its first bytes.
void CheckNaming(const uint8_t* data, size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    CheckStoredName(raw);
    std::string local = LocalFileName(raw);
    int number = size > 0 ? int(data[0]) * 400 - 1 : -1;  // -1 (plain) to 101999
    size_t maxBytes = 16 + (size > 1 ? data[1] : 239);    // 16 (the shortest tried) to 271
    std::string numbered = NumberedFileName(local, number, maxBytes);
    FUZZ_CHECK(!numbered.empty() && numbered != "." && numbered != "..",
               "numbered name '" + numbered + "'");
    FUZZ_CHECK(numbered.size() <= maxBytes,
               std::to_string(numbered.size()) + " > " + std::to_string(maxBytes));
    FUZZ_CHECK(numbered.find('/') == std::string::npos, "numbered name with a slash");
    FUZZ_CHECK(IsValidUtf8(numbered), "numbered name is not UTF-8: " + numbered);
}

struct Process {
    std::string root = MakeScratchFolder("tolvane-fuzz-stream");
    std::string down = root + "/DOWN";
    ~Process() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tolvane;
    using namespace tolvane::fuzz;
    static Process process;

    CheckNaming(data, size);

    ByteReader in(data, size);
    uint8_t mode = in.Byte();
    uint8_t seed = in.Byte();
    std::string_view stream = in.Rest();

    // The reference: the whole stream in one piece.
    RecordingSink whole;
    StreamDecoder reference(whole);
    bool wholeAccepted = reference.Feed(stream.data(), stream.size());

    Pieces pieces(mode, seed);
    std::vector<std::string_view> cut = CutInPieces(stream, pieces);
    bool abort = (mode & 16) != 0;
    size_t abortAfter = abort ? pieces.Random() % (cut.size() + 1) : cut.size();

    // The same pieces go to a second decoder and to the transfer, up to the
    // abort when there is one.
    RecordingSink split;
    StreamDecoder decoder(split);
    RecordingObserver observer(process.down);
    TransferOutcome outcome;
    {
        IncomingTransfer transfer(process.down, observer);
        observer.transfer = &transfer;
        for (size_t i = 0; i < cut.size() && i < abortAfter; ++i) {
            bool decoded = decoder.Feed(cut[i].data(), cut[i].size());
            bool taken = transfer.Feed(cut[i].data(), cut[i].size());
            FUZZ_CHECK(decoded == taken, "decoder and transfer disagree");
            FUZZ_CHECK(decoded == !decoder.Refused(), "Feed result beside Refused()");
        }
        if (abort) {
            transfer.Abort();
            FUZZ_CHECK(!transfer.Feed("x", 1), "Feed after Abort");
        }
        outcome = transfer.Finish();
    }

    if (abort) {
        FUZZ_CHECK(outcome == TransferOutcome::kAborted, "abort not reported");
    } else {
        // However the bytes were cut, the decoder sees the same stream.
        FUZZ_CHECK(split.events == whole.events,
                   "pieces change the events: " + Describe(split.events) + " vs " +
                       Describe(whole.events));
        FUZZ_CHECK(decoder.Finish() == reference.Finish(), "pieces change the end");
        FUZZ_CHECK(wholeAccepted == !reference.Refused(), "Feed result beside Refused()");
        TransferOutcome expected =
            reference.Finish() == StreamEnd::kAtBoundary   ? TransferOutcome::kComplete
            : reference.Finish() == StreamEnd::kCutInBlock ? TransferOutcome::kBroken
                                                           : TransferOutcome::kRefused;
        FUZZ_CHECK(outcome == expected, "outcome " + std::to_string(int(outcome)));
    }

    // What the transfer reported and stored is what the decoder saw.
    size_t memo = 0;
    size_t file = 0;
    for (size_t e = 0; e < split.events.size(); ++e) {
        const Event& event = split.events[e];
        if (event.kind == Event::kMemo) {
            FUZZ_CHECK(memo < observer.memos.size(), "memo not reported");
            FUZZ_CHECK(observer.memos[memo++] == FromAnsi(event.bytes), "memo text changed");
        } else if (event.kind == Event::kStart) {
            CheckStoredName(event.bytes);
            FUZZ_CHECK(file < observer.files.size(), "file not reported");
            const StoredFile& stored = observer.files[file++];
            FUZZ_CHECK(stored.info.receivedName == FromAnsi(event.bytes), "received name changed");
            FUZZ_CHECK(stored.info.fileIndex == event.header.fileIndex &&
                           stored.info.fileCount == event.header.fileCount &&
                           stored.info.totalBytes == event.header.totalBytes &&
                           stored.info.blockBytes == event.header.blockBytes,
                       "header figures changed");
            // A start is followed by its content (when there is any) and its
            // end (unless the stream stopped inside the block).
            auto kindAt = [&](size_t k) {
                return k < split.events.size() ? split.events[k].kind : Event::kStart;
            };
            std::string content;
            size_t next = e + 1;
            if (kindAt(next) == Event::kContent) content = split.events[next++].bytes;
            bool ended = kindAt(next) == Event::kEnd;
            FUZZ_CHECK(stored.finished == ended, "finish not reported as the block ended");
            FUZZ_CHECK(ReadWholeFile(stored.info.path) == content,
                       "stored content differs from what arrived: " + stored.info.path);
        }
    }
    FUZZ_CHECK(memo == observer.memos.size() && file == observer.files.size(),
               "more reported than arrived");

    // Nothing but the reported files, and nothing outside DOWN.
    size_t entries = 0;
    if (fs::exists(process.down))
        for (auto it = fs::directory_iterator(process.down); it != fs::directory_iterator(); ++it)
            ++entries;
    FUZZ_CHECK(entries == observer.files.size(), std::to_string(entries) + " entries in DOWN for " +
                                                     std::to_string(observer.files.size()) +
                                                     " files");
    for (const auto& entry : fs::directory_iterator(process.root))
        FUZZ_CHECK(entry.path() == fs::path(process.down), "stray entry " + entry.path().string());

    fs::remove_all(process.down);
    return 0;
}
