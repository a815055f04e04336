// One incoming connection without its socket: memo and files from the
// stream into the observer and DOWN, progress, broken and refused streams,
// files that cannot be created or written.

#include "core/incomingtransfer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/downfolder.h"
#include "core_test_support.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempFolder;
using testing::WriteFileBytes;

// A file block is the start produced by MakeFileBlockStart followed by the raw content; the tests
// count its size as 32 header bytes, plus the name, plus the content.
std::string FileBlock(int32_t count, int32_t index, int64_t total, std::string_view ansiName,
                      std::string_view content) {
    return MakeFileBlockStart(count, index, total, ansiName, int64_t(content.size())) +
           std::string(content);
}

// Bytes from a seeded mt19937, so the same seed always gives the same content, and different seeds
// give files that cannot be mistaken for each other.
std::string Pattern(size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(engine());
    return out;
}

// Counts this process's open descriptors through /proc/self/fd; the directory iterator opens one
// itself, but it does so at every count, so comparisons stay fair.
size_t OpenDescriptors() {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// FileStarted as the recording observer writes it down.
std::string Started(int index, int count, int64_t total, int64_t block, const std::string& received,
                    const std::string& stored, const std::string& path,
                    const std::string& error = "") {
    // One line holds every FileStartInfo field, so a mismatch shows which field differs.
    return "started " + std::to_string(index) + "/" + std::to_string(count) + " total " +
           std::to_string(total) + " block " + std::to_string(block) + " received '" + received +
           "' stored '" + stored + "' at '" + path + "' error '" + error + "'";
}

// Observer calls as text, in order, and the progress seen at each.
class RecordingObserver : public IncomingObserver {
public:
    // One entry per observer call, in the order the calls arrived.
    std::vector<std::string> events;
    std::vector<int64_t> doneAtEachCall;
    // Set only by tests that check progress; while it is null, NoteProgress records nothing.
    const IncomingTransfer* transfer = nullptr;
    // Runs after each FileFinished, so a test can change the disk between two files.
    std::function<void()> afterFileFinished;

    void MemoReceived(const std::string& text) override {
        events.push_back("memo: " + text);
        NoteProgress();
    }
    void FileStarted(const FileStartInfo& i) override {
        events.push_back(Started(i.fileIndex, i.fileCount, i.totalBytes, i.blockBytes,
                                 i.receivedName, i.fileName, i.path, i.error));
        NoteProgress();
    }
    void FileFinished(bool ok, const std::string& error) override {
        events.push_back(ok ? "finished ok" : "finished failed: " + error);
        NoteProgress();
        if (afterFileFinished) afterFileFinished();
    }

private:
    void NoteProgress() {
        if (transfer) doneAtEachCall.push_back(transfer->DoneBytes());
    }
};

class IncomingTransferTest : public ::testing::Test {
protected:
    // Feeds `stream` in pieces of `piece` bytes; true while every Feed took them.
    static bool FeedInPieces(IncomingTransfer& transfer, const std::string& stream, size_t piece) {
        // Feed is called before the && so that every piece is still fed after one is refused; the
        // result is true only if all pieces were accepted.
        bool accepted = true;
        for (size_t at = 0; at < stream.size(); at += piece)
            accepted = transfer.Feed(std::string_view(stream).substr(at, piece)) && accepted;
        return accepted;
    }
    std::string Down(const std::string& name) const { return down_ + "/" + name; }
    void ExpectEvents(const std::vector<std::string>& expected) const {
        EXPECT_EQ(observer_.events, expected);
    }

    TempFolder temp_;
    // DOWN is not created here; the transfer makes it when a file arrives, as the refused-header
    // test shows.
    std::string down_ = temp_.File("DOWN");
    RecordingObserver observer_;
};

TEST_F(IncomingTransferTest, MemoAndTwoFilesLandByteForByte) {
    const std::string memo = "첫 줄\r\n둘째 줄";
    const std::string korean = "사진 모음.jpg";
    const std::string first = Pattern(10000, 1);
    const std::string second = Pattern(70000, 2);
    // The total counts two 32-byte headers plus the content; the names are not included.
    const int64_t total = 2 * 32 + 10000 + 70000;
    const std::string stream = MakeMemoBlock(ToAnsi(memo)) +
                               FileBlock(2, 1, total, "C:\\docs\\notes.txt", first) +
                               FileBlock(2, 2, total, ToAnsi(korean), second);

    // Feeding the whole stream at once, one byte at a time, 1447 bytes and 8192 bytes at a time
    // cuts headers, names and content at different points; each pass starts from an empty DOWN.
    for (size_t piece : {stream.size(), size_t{1}, size_t{1447}, size_t{8192}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        fs::remove_all(down_);
        observer_ = RecordingObserver();
        IncomingTransfer transfer(down_, observer_);

        EXPECT_TRUE(FeedInPieces(transfer, stream, piece));
        EXPECT_EQ(transfer.Finish(), TransferOutcome::kComplete);
        // Block bytes for the first file are 32 + 17 (the 17-character Windows path) + 10000; only
        // "notes.txt" is stored, and the Korean name comes back decoded from CP949.
        ExpectEvents({
            "memo: " + memo,
            Started(1, 2, total, 32 + 17 + 10000, "C:\\docs\\notes.txt", "notes.txt",
                    Down("notes.txt")),
            "finished ok",
            Started(2, 2, total, 32 + int64_t(ToAnsi(korean).size()) + 70000, korean, korean,
                    Down(korean)),
            "finished ok",
        });
        EXPECT_TRUE(ReadFileBytes(Down("notes.txt")) == first);
        EXPECT_TRUE(ReadFileBytes(Down(korean)) == second);
        EXPECT_EQ(transfer.DoneBytes(), total);
        EXPECT_EQ(transfer.TotalBytes(), total);
        EXPECT_EQ(transfer.FileIndex(), 2);
        EXPECT_EQ(transfer.FileCount(), 2);
    }
}

TEST_F(IncomingTransferTest, SameNameTwiceInOneStreamIsNumbered) {
    IncomingTransfer transfer(down_, observer_);
    EXPECT_TRUE(
        transfer.Feed(FileBlock(2, 1, 0, "a.txt", "one") + FileBlock(2, 2, 0, "a.txt", "two")));
    EXPECT_EQ(transfer.Finish(), TransferOutcome::kComplete);
    EXPECT_EQ(ReadFileBytes(Down("a.txt")), "one");
    // The second "a.txt" in the same stream is stored as "a (0).txt" and does not overwrite the
    // first.
    EXPECT_EQ(ReadFileBytes(Down("a (0).txt")), "two");
}

// Header bytes and content count, names and memos do not; the last file
// brings DoneBytes to the header's total even where the sender counted more.
TEST_F(IncomingTransferTest, ProgressCountsHeadersAndContentNotNames) {
    const std::string name(200, 'n');
    const int64_t c1 = 1000, c2 = 0, c3 = 5000;
    // The 777 extra bytes are counted by the sender but never sent; they only show up through the
    // final raise to the total.
    const int64_t total = 3 * 32 + c1 + c2 + c3 + 777;
    const std::string stream =
        MakeMemoBlock("memo") + FileBlock(3, 1, total, name + "1", Pattern(c1, 1)) +
        FileBlock(3, 2, total, name + "2", "") + FileBlock(3, 3, total, name + "3", Pattern(c3, 3));
    IncomingTransfer transfer(down_, observer_);
    observer_.transfer = &transfer;
    EXPECT_TRUE(FeedInPieces(transfer, stream, 333));
    EXPECT_EQ(transfer.Finish(), TransferOutcome::kComplete);

    // Traced with c1 = 1000: the memo adds nothing, each header adds 32 at its start, each file's
    // content adds at its finish, so file 3 starts at 1096 and finishes at total = 6873.
    const std::vector<int64_t> expected = {
        0,  // memo
        32,
        32 + c1,  // file 1 started, finished
        64 + c1,
        64 + c1 + c2,  // file 2
        96 + c1 + c2,
        total,  // file 3: raised to the total at the end
    };
    EXPECT_EQ(observer_.doneAtEachCall, expected);
}

TEST_F(IncomingTransferTest, StreamCutInTheSecondOfThreeFiles) {
    // The third file (100 bytes) never comes.
    const std::string f1 = Pattern(3000, 1), f2 = Pattern(9000, 2);
    const int64_t total = 3 * 32 + 3000 + 9000 + 100;
    const std::string block1 = FileBlock(3, 1, total, "one.bin", f1);
    const std::string block2 = FileBlock(3, 2, total, "two.bin", f2);
    const size_t received2 = 5000;
    // The stream is all of block 1, then block 2's header, its 7-byte name and 5000 of its 9000
    // content bytes.
    const std::string stream = block1 + block2.substr(0, 32 + 7 + received2);

    const size_t descriptorsBefore = OpenDescriptors();
    {
        IncomingTransfer transfer(down_, observer_);
        EXPECT_TRUE(FeedInPieces(transfer, stream, 1000));
        EXPECT_EQ(transfer.Finish(), TransferOutcome::kBroken);
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "the partial file was left open";
        // 32 + 3000 + 32 + 5000 = 8064: the cut file counts only the content that arrived.
        EXPECT_EQ(transfer.DoneBytes(), 32 + 3000 + 32 + int64_t(received2));
    }
    ExpectEvents({
        Started(1, 3, total, 32 + 7 + 3000, "one.bin", "one.bin", Down("one.bin")),
        "finished ok",
        Started(2, 3, total, 32 + 7 + 9000, "two.bin", "two.bin", Down("two.bin")),
    });
    EXPECT_TRUE(ReadFileBytes(Down("one.bin")) == f1);
    EXPECT_TRUE(ReadFileBytes(Down("two.bin")) == f2.substr(0, received2));
    // Only one.bin and the partial two.bin exist; the third file was never created.
    EXPECT_EQ(std::distance(fs::directory_iterator(down_), fs::directory_iterator()), 2);
}

// DOWN is a regular file when the first file starts, a folder again by the
// second: the first is reported failed, its content is read past, and the
// second still arrives whole.
TEST_F(IncomingTransferTest, FileThatCannotBeCreatedIsSkippedAndTheNextArrives) {
    // Making DOWN a regular file causes creating a.txt inside it to fail with ENOTDIR.
    WriteFileBytes(down_, "in the way");
    // Removing the file after the first failure lets the second file create DOWN as a folder.
    observer_.afterFileFinished = [this] {
        if (fs::is_regular_file(down_)) fs::remove(down_);
    };
    const std::string f1 = Pattern(5000, 1), f2 = Pattern(3000, 2);
    const std::string stream = FileBlock(2, 1, 0, "a.txt", f1) + FileBlock(2, 2, 0, "b.txt", f2);

    IncomingTransfer transfer(down_, observer_);
    EXPECT_TRUE(FeedInPieces(transfer, stream, 700));
    EXPECT_EQ(transfer.Finish(), TransferOutcome::kComplete);
    const std::string reason = SystemErrorText(ENOTDIR);
    ExpectEvents({
        Started(1, 2, 0, 32 + 5 + 5000, "a.txt", "", "", reason),
        "finished failed: " + reason,
        Started(2, 2, 0, 32 + 5 + 3000, "b.txt", "b.txt", Down("b.txt")),
        "finished ok",
    });
    EXPECT_TRUE(ReadFileBytes(Down("b.txt")) == f2);
    EXPECT_FALSE(fs::exists(Down("a.txt")));
}

// A write that fails part way (here the file size limit standing in for a
// full disk) fails that file only; the rest of its block is read past.
TEST_F(IncomingTransferTest, FailedWriteFailsTheFileAndTheNextArrives) {
    const std::string f1 = Pattern(50000, 1), f2 = Pattern(1000, 2);
    const std::string stream =
        FileBlock(2, 1, 0, "big.bin", f1) + FileBlock(2, 2, 0, "small.bin", f2);

    // The limit is lowered to 16384 bytes, so the 50000-byte file fails part way while the
    // 1000-byte one fits.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of ending the process.
    auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 16384;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    IncomingTransfer transfer(down_, observer_);
    bool accepted = FeedInPieces(transfer, stream, 4096);
    TransferOutcome outcome = transfer.Finish();

    // The limit and the signal are put back before any expectation runs, so later tests are not
    // affected by them.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    EXPECT_TRUE(accepted);
    EXPECT_EQ(outcome, TransferOutcome::kComplete);
    ExpectEvents({
        Started(1, 2, 0, 32 + 7 + 50000, "big.bin", "big.bin", Down("big.bin")),
        "finished failed: " + SystemErrorText(EFBIG),
        Started(2, 2, 0, 32 + 9 + 1000, "small.bin", "small.bin", Down("small.bin")),
        "finished ok",
    });
    EXPECT_TRUE(ReadFileBytes(Down("small.bin")) == f2);
    // What was written stays; the whole file is never claimed.
    EXPECT_TRUE(f1.starts_with(ReadFileBytes(Down("big.bin"))));
}

// The sink a caller puts in front of each file sees its path and exactly its
// content; a failure it reports, at a write or only at the close (as NFS and
// quotas do), fails that file, and nothing more is written to it.
TEST_F(IncomingTransferTest, FailuresOfAFileSinkFailTheFile) {
    struct Case {
        const char* name;
        int failingWrite;  // 1-based; 0: none
        int closeError;
        std::string written;  // what the sink passed on
        std::string finished;
    };
    const std::string content = Pattern(10000, 3);
    // With 4096-byte pieces, the first write holds what follows the 32-byte header and the 5-byte
    // name "f.bin", which is 4059 bytes; the second write is the one that fails.
    const Case cases[] = {
        {"write", 2, 0, content.substr(0, 4096 - 32 - 5),
         "finished failed: " + SystemErrorText(EIO)},
        {"close", 0, EDQUOT, content, "finished failed: " + SystemErrorText(EDQUOT)},
        {"none", 0, 0, content, "finished ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Record {
            std::string path, written;
            int writes = 0, closes = 0;
        } record;
        class Sink final : public FileSink {
        public:
            // Passes each write on to a real descriptor sink and records the calls, so the test
            // can make a write or the close fail.
            Sink(int fd, Record& r, const Case& c) : real_(MakeDescriptorSink(fd)), r_(r), c_(c) {}
            int Write(std::string_view bytes) override {
                // Returns EIO without passing the bytes on, so `written` stops at what came
                // before.
                if (++r_.writes == c_.failingWrite) return EIO;
                r_.written += bytes;
                return real_->Write(bytes);
            }
            int Close() override {
                ++r_.closes;
                const int error = real_->Close();
                // A chosen close error takes the place of the real close's result, much like an
                // error that only shows up at close.
                return c_.closeError ? c_.closeError : error;
            }

        private:
            std::unique_ptr<FileSink> real_;
            Record& r_;
            const Case& c_;
        };
        observer_.events.clear();
        // Each case gets its own DOWN so that names do not get numbered across cases.
        const std::string down = temp_.File(std::string("DOWN-") + c.name);
        IncomingTransfer transfer(down, observer_, [&](int fd, const std::string& path) {
            record.path = path;
            return std::make_unique<Sink>(fd, record, c);
        });
        EXPECT_TRUE(FeedInPieces(
            transfer, FileBlock(1, 1, 0, "f.bin", content) + MakeMemoBlock("after"), 4096));
        EXPECT_EQ(transfer.Finish(), TransferOutcome::kComplete);
        EXPECT_EQ(record.path, down + "/f.bin");
        EXPECT_TRUE(record.written == c.written);
        // The sink is closed exactly once, even after a write has failed.
        EXPECT_EQ(record.closes, 1);
        ASSERT_EQ(observer_.events.size(), 3u);
        EXPECT_EQ(observer_.events[1], c.finished);
        // The memo after the failed file arrives, which shows the rest of the block was read past.
        EXPECT_EQ(observer_.events[2], "memo: after");
    }
}

// Content written into the file directly (as splice does) keeps the stream
// framed: the block ends where it should, progress counts it, the next block
// follows. Only a plain descriptor sink is offered, and only for content.
TEST_F(IncomingTransferTest, ContentWrittenDirectlyKeepsTheStreamFramed) {
    const std::string content = Pattern(200'000, 4);
    // 150001 bytes are written outside Feed to show that progress counts direct writes and not
    // only what was fed.
    const size_t direct = 150'001;  // more than one of the pieces the decoder is told of
    IncomingTransfer transfer(down_, observer_);
    EXPECT_EQ(transfer.DirectTarget().fd, -1);  // nothing has begun
    ASSERT_TRUE(transfer.Feed(MakeFileBlockStart(1, 1, 0, "d.bin", int64_t(content.size())) +
                              content.substr(0, 1000)));
    IncomingTransfer::DirectWrite target = transfer.DirectTarget();
    ASSERT_GE(target.fd, 0);
    // 200000 content bytes minus the 1000 already fed leaves 199000 to write directly.
    EXPECT_EQ(target.bytes, int64_t(content.size() - 1000));
    ASSERT_EQ(write(target.fd, content.data() + 1000, direct), ssize_t(direct));
    transfer.WroteDirectly(direct);
    EXPECT_EQ(transfer.DirectTarget().bytes, int64_t(content.size() - 1000 - direct));
    // 32 header bytes + 1000 fed + 150001 written directly = 151033; the name is not counted.
    EXPECT_EQ(transfer.DoneBytes(), int64_t(32 + 1000 + direct));
    // The remaining 48999 content bytes and the next block go through Feed, and the decoder still
    // ends the file where the block ends.
    EXPECT_TRUE(transfer.Feed(content.substr(1000 + direct) + MakeMemoBlock("next")));
    EXPECT_EQ(transfer.DirectTarget().fd, -1);  // between blocks
    EXPECT_EQ(transfer.Finish(), TransferOutcome::kComplete);

    ExpectEvents({Started(1, 1, 0, 32 + 5 + 200'000, "d.bin", "d.bin", Down("d.bin")),
                  "finished ok", "memo: next"});
    EXPECT_TRUE(ReadFileBytes(Down("d.bin")) == content);

    // A sink that wants every byte through Write is never bypassed.
    observer_.events.clear();
    // The factory's sink is not the plain descriptor sink, so the content has to go through Write.
    IncomingTransfer wrapped(temp_.File("DOWN2"), observer_, [](int fd, const std::string&) {
        struct Wrapped final : FileSink {
            explicit Wrapped(int fd) : real(MakeDescriptorSink(fd)) {}
            int Write(std::string_view bytes) override { return real->Write(bytes); }
            int Close() override { return real->Close(); }
            std::unique_ptr<FileSink> real;
        };
        return std::make_unique<Wrapped>(fd);
    });
    ASSERT_TRUE(wrapped.Feed(MakeFileBlockStart(1, 1, 0, "w.bin", 10) + "12345"));
    // Even in the middle of the content, no direct target is offered to this sink.
    EXPECT_EQ(wrapped.DirectTarget().fd, -1);
}

TEST_F(IncomingTransferTest, RefusedHeaderStopsTheConnection) {
    BlockHeader bad;
    // A file header with these sizes is refused once the memo before it has been delivered.
    bad.kind = kFileBlockKind;
    bad.blockBytes = 1000;
    bad.nameBytes = 600;
    HeaderBytes badBytes = EncodeBlockHeader(bad);
    const std::string stream = MakeMemoBlock("hi") + std::string(badBytes.data(), badBytes.size()) +
                               FileBlock(1, 1, 0, "after.txt", "data");

    IncomingTransfer transfer(down_, observer_);
    EXPECT_FALSE(transfer.Feed(stream));
    // After a refusal, every later Feed is turned down as well.
    EXPECT_FALSE(transfer.Feed(FileBlock(1, 1, 0, "later.txt", "data")));
    EXPECT_EQ(transfer.Finish(), TransferOutcome::kRefused);
    ExpectEvents({"memo: hi"});
    // Only the memo arrived before the refusal, so DOWN was never created.
    EXPECT_FALSE(fs::exists(down_));
}

TEST_F(IncomingTransferTest, AbortClosesTheFileAndReportsNothing) {
    const std::string content = Pattern(4000, 1);
    const std::string stream = FileBlock(1, 1, 0, "slow.bin", content);
    const size_t descriptorsBefore = OpenDescriptors();

    IncomingTransfer transfer(down_, observer_);
    // The header, the 8-byte name "slow.bin" and 1500 content bytes.
    EXPECT_TRUE(transfer.Feed(stream.substr(0, 32 + 8 + 1500)));
    transfer.Abort();
    // Abort has already closed the partial file, with no FileFinished call.
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    EXPECT_FALSE(transfer.Feed(stream.substr(32 + 8 + 1500)));
    EXPECT_EQ(transfer.Finish(), TransferOutcome::kAborted);

    ExpectEvents({Started(1, 1, 0, 32 + 8 + 4000, "slow.bin", "slow.bin", Down("slow.bin"))});
    // The 1500 bytes written before the abort stay on disk.
    EXPECT_TRUE(ReadFileBytes(Down("slow.bin")) == content.substr(0, 1500));
}

}  // namespace
}  // namespace tolvane
