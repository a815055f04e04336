// The sending side of a transfer: the exact bytes and write calls that reach
// the connection, and how the transfer ends when a file, the connection or
// the user interrupts it.

#include "core/outgoingtransfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/blockheader.h"
#include "core_test_support.h"

namespace tolvane {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::TempFolder;
using testing::WriteFileBytes;

// Expected writes are split at this size, so cases of exactly 2 * kChunk or kChunk + 1 bytes land
// right on a chunk boundary or one byte past it.
constexpr size_t kChunk = OutgoingTransfer::kChunkBytes;

// Little-endian, written out here rather than taken from the block header
// code, so that a mistake there cannot hide in the expectation.
std::string Le(uint64_t value, int width) {
    std::string out;
    // Byte i holds bits 8i to 8i+7 of the value: Le(37, 4) gives 25 00 00 00, and width 8 serves
    // the 64-bit fields.
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

std::string Header(int32_t kind, int32_t count, int32_t index, int64_t total, int64_t block,
                   int32_t nameBytes) {
    // The fields are 4 + 4 + 4 + 8 + 8 + 4 = 32 bytes, which is where the constant 32 in every
    // size below comes from.
    return Le(uint32_t(kind), 4) + Le(uint32_t(count), 4) + Le(uint32_t(index), 4) +
           Le(uint64_t(total), 8) + Le(uint64_t(block), 8) + Le(uint32_t(nameBytes), 4);
}

std::string MemoBlock(const std::string& ansiText) {
    // A memo block counts its own header, so "hello" gives 32 + 5 = 37 for both the total and the
    // block size, while count, index and name length stay zero.
    const int64_t block = 32 + int64_t(ansiText.size());
    return Header(1, 0, 0, block, block, 0) + ansiText;
}

// Content that shows a piece out of place: no two neighbouring chunks alike.
std::string Pattern(size_t size, int seed) {
    std::string out(size, '\0');
    // The seed shifts the sequence, so two files in one test hold different bytes. A piece sent
    // from the wrong offset mismatches unless the offset is off by a multiple of 251.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + size_t(seed) * 13) % 251);
    return out;
}

// Records every Write as one chunk. `beforeWrite` runs first, with the
// 1-based number of the write; `failAt` makes that write throw.
class MemorySink final : public ByteSink {
public:
    void Write(const char* data, size_t n) override {
        // The number is taken before the write is stored, so a throwing write is never recorded
        // and `writes` keeps only the writes that went through.
        const int number = int(writes.size()) + 1;
        // The hook runs even for the write that is about to fail, which lets a test count attempts
        // or change files between the transfer's steps.
        if (beforeWrite) beforeWrite(number);
        if (number == failAt) throw TransferError("Broken pipe");
        writes.emplace_back(data, n);
    }
    // Joins the writes so that a test can check the byte stream without caring how it was split.
    std::string All() const {
        std::string all;
        for (const std::string& w : writes) all += w;
        return all;
    }

    std::vector<std::string> writes;
    std::function<void(int)> beforeWrite;
    // Write numbers start at 1, so the default 0 never fails.
    int failAt = 0;
};

class RecordingObserver final : public TransferObserver {
public:
    // Starts, ends and failure messages share one list, so their relative order is checked as
    // well.
    void SendStart(int index, const std::string& name) override {
        events.push_back("start " + std::to_string(index) + " " + name);
    }
    void SendEnd(int index) override { events.push_back("end " + std::to_string(index)); }
    // The detail goes to its own list, which lets tests search it for a path or an error text
    // while `events` holds just the message.
    void Failed(const std::string& message, const std::string& detail) override {
        events.push_back(message);
        details.push_back(detail);
    }
    std::vector<std::string> events;
    std::vector<std::string> details;
};

using Events = std::vector<std::string>;
using Writes = std::vector<std::string>;

// A temporary folder with the files of one transfer.
struct Fixture {
    TempFolder folder;
    MemorySink sink;
    RecordingObserver observer;
    // Passed by reference into Run, so a sink hook can raise it in the middle of a transfer, as a
    // user's stop would.
    std::atomic<bool> stop{false};

    // Creates folder/sub/name (sub may be empty) with `content`.
    Attachment File(const std::string& sub, const std::string& name, const std::string& content) {
        // Creating the folders first lets a spec name a nested folder such as "second/deeper".
        std::filesystem::path dir = folder.Path() / sub;
        std::filesystem::create_directories(dir);
        const std::string path = (dir / name).string();
        WriteFileBytes(path, content);
        // The full path is what the totals count, and the second field is the name the blocks
        // carry.
        return {path, name};
    }

    // Every test runs against the same sink, observer and stop flag, so a test can set hooks on
    // them before this call.
    TransferResult Run(OutgoingTransfer& transfer) { return transfer.Run(sink, observer, stop); }
};

TEST(OutgoingTransferTest, MemoBlockOnTheWire) {
    Fixture f;
    OutgoingTransfer transfer("hello", {});
    EXPECT_EQ(f.Run(transfer), TransferResult::Completed);
    // Kind 1, two unused fields, TotalBytes = BlockBytes = 37, unused NameBytes.
    const std::string expected = Bytes(
                                     "01 00 00 00  00 00 00 00  00 00 00 00"
                                     "  25 00 00 00 00 00 00 00  25 00 00 00 00 00 00 00"
                                     "  00 00 00 00") +
                                 "hello";
    // A memo alone goes out in one write and produces no observer events.
    EXPECT_EQ(f.sink.writes, Writes{expected});
    EXPECT_TRUE(f.observer.events.empty());
}

struct FileSpec {
    // Being ASCII, the folder's length in bytes is the same in UTF-8 and in the encoded path,
    // which lets ExpectedWrites add it directly.
    std::string folder;  // ASCII; under the test's temporary folder
    std::string name;    // UTF-8
    // The bytes the name should become on the wire; ExpectedWrites measures all its lengths from
    // this, not from `name`.
    std::string ansiName;
    std::string content;
};

struct StreamCase {
    const char* title;
    std::string memo;
    // The source memo is what the transfer receives, and this field is only compared against.
    std::string memoAnsi;  // the expected memo payload
    std::vector<FileSpec> files;
};

// Every write of a transfer, built from the expected CP949 bytes: the memo
// block, then per file its header with the name, then the content in chunks.
Writes ExpectedWrites(const StreamCase& c, const std::string& root) {
    Writes writes;
    // An empty memo sends no memo block at all, and the memo never counts toward the file total.
    if (!c.memo.empty()) writes.push_back(MemoBlock(c.memoAnsi));
    int64_t total = 0;
    // The total is summed over every file before any header is built, because each file header
    // carries the same total.
    for (const FileSpec& file : c.files) {
        // The full path counts: root/folder/name in CP949.
        const size_t pathBytes = root.size() + 1 +
                                 (file.folder.empty() ? 0 : file.folder.size() + 1) +
                                 file.ansiName.size();
        // For folder "x" and name "one.txt" under a root of R bytes, one file adds 32 + (R + 1 + 2
        // + 7) + content size.
        total += 32 + int64_t(pathBytes) + int64_t(file.content.size());
    }
    const auto count = int32_t(c.files.size());
    for (int32_t i = 1; i <= count; ++i) {
        const FileSpec& file = c.files[size_t(i) - 1];
        const auto nameBytes = int32_t(file.ansiName.size());
        writes.push_back(
            Header(2, count, i, total, 32 + nameBytes + int64_t(file.content.size()), nameBytes) +
            file.ansiName);
        // The loop stops before the end of the content, so 2 * kChunk bytes yield exactly two
        // pieces and an empty file yields none.
        for (size_t at = 0; at < file.content.size(); at += kChunk)
            writes.push_back(file.content.substr(at, kChunk));
    }
    return writes;
}

TEST(OutgoingTransferTest, StreamsOfCompletedTransfers) {
    const StreamCase cases[] = {
        {"memo only: one write", "hi there", "hi there", {}},
        {"korean memo", "안녕하세요", Bytes("BE C8 B3 E7 C7 CF BC BC BF E4"), {}},
        {"every line break becomes CR LF", "a\nb\r\nc\rd", "a\r\nb\r\nc\r\nd", {}},
        {"files only",
         "",
         "",
         {{"", "a.txt", "a.txt", "alpha"}, {"", "b.bin", "b.bin", std::string("\0\1\2", 3)}}},
        {"empty file: header and name, no content", "", "", {{"", "empty", "empty", ""}}},
        {"exact multiple of the chunk size: no empty write",
         "",
         "",
         {{"", "big", "big", Pattern(2 * kChunk, 1)}}},
        {"one byte over a chunk", "", "", {{"", "over", "over", Pattern(kChunk + 1, 2)}}},
        {"files in different folders: totals count the full paths",
         "",
         "",
         {{"x", "one.txt", "one.txt", "1111"},
          {"a-much-longer-folder-name", "two.txt", "two.txt", "22"}}},
        {"korean names: two bytes per syllable",
         "",
         "",
         {{"", "보고서.txt", Bytes("BA B8 B0 ED BC AD") + ".txt", "report"}}},
        {"memo and files",
         "첨부\n",
         Bytes("C3 B7 BA CE 0D 0A"),
         {{"d", "f", "f", "x"}, {"", "g", "g", Pattern(3 * kChunk / 2, 3)}}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.title);
        Fixture f;
        std::vector<Attachment> attachments;
        Events expectedEvents;
        int64_t contentBytes = 0;
        for (size_t i = 0; i < c.files.size(); ++i) {
            attachments.push_back(f.File(c.files[i].folder, c.files[i].name, c.files[i].content));
            // Observer events number files from 1 and pass the UTF-8 name rather than the encoded
            // one.
            expectedEvents.push_back("start " + std::to_string(i + 1) + " " + c.files[i].name);
            expectedEvents.push_back("end " + std::to_string(i + 1));
            contentBytes += int64_t(c.files[i].content.size());
        }
        OutgoingTransfer transfer(c.memo, attachments);

        EXPECT_EQ(f.Run(transfer), TransferResult::Completed);

        const Writes expected = ExpectedWrites(c, f.folder.Path().string());
        ASSERT_EQ(f.sink.writes.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("write " + std::to_string(i + 1));
            // Short writes are compared as hex so that failures are readable, and long chunks are
            // compared whole to avoid a huge dump.
            if (expected[i].size() <= 64)
                EXPECT_EQ(Hex(f.sink.writes[i]), Hex(expected[i]));
            else
                EXPECT_TRUE(f.sink.writes[i] == expected[i]);
        }
        EXPECT_EQ(f.observer.events, expectedEvents);
        // Progress counts content bytes only, leaving out headers, names and the memo.
        EXPECT_EQ(transfer.DoneBytes(), contentBytes);
        // After a completed run the index rests on the last file, or on 0 when there are no files.
        EXPECT_EQ(transfer.FileIndex(), int(c.files.size()));
    }
}

// A sink with its own road for file content (the socket sink's is sendfile)
// gets every piece of it through WriteFromFile and only the headers through
// Write; when it is asked for a piece, the progress counter has counted every
// piece before it.
TEST(OutgoingTransferTest, FileContentTakesTheSinksOwnRoadPieceByPiece) {
    struct OwnRoadSink final : ByteSink {
        void Write(const char* data, size_t n) override {
            stream.append(data, n);
            ++writes;
        }
        // Each call records the size it was asked for and how much progress had been counted
        // before it, which the test later checks against the expected sequence.
        size_t WriteFromFile(int fd, size_t n) override {
            asked.push_back(n);
            doneBefore.push_back(transfer->DoneBytes());
            std::string piece(n, '\0');
            const ssize_t got = read(fd, piece.data(), n);  // a regular file: all of it
            // A failed read counts as zero bytes instead of a negative length.
            stream.append(piece.data(), size_t(std::max<ssize_t>(got, 0)));
            return size_t(std::max<ssize_t>(got, 0));
        }
        const OutgoingTransfer* transfer = nullptr;
        std::string stream;
        int writes = 0;
        std::vector<size_t> asked;
        std::vector<int64_t> doneBefore;
    };
    // The pieces expected are kChunk, kChunk and 10 for "big", none for the empty file, and 3 for
    // "abc".
    const StreamCase c{"",
                       "memo",
                       "memo",
                       {{"", "big", "big", Pattern(2 * kChunk + 10, 7)},
                        {"", "empty", "empty", ""},
                        {"", "abc", "abc", "abc"}}};
    Fixture f;
    std::vector<Attachment> attachments;
    for (const FileSpec& file : c.files)
        attachments.push_back(f.File(file.folder, file.name, file.content));
    OutgoingTransfer transfer(c.memo, attachments);
    OwnRoadSink sink;
    sink.transfer = &transfer;

    EXPECT_EQ(transfer.Run(sink, f.observer, f.stop), TransferResult::Completed);
    std::string expected;
    for (const std::string& piece : ExpectedWrites(c, f.folder.Path().string())) expected += piece;
    EXPECT_TRUE(sink.stream == expected);
    // The memo and the headers still go through Write even though this sink has a file road.
    EXPECT_EQ(sink.writes, 4);  // the memo block and three file headers
    EXPECT_EQ(sink.asked, (std::vector<size_t>{kChunk, kChunk, 10, 3}));
    // Progress advances after each piece, so every entry equals the sum of the pieces asked before
    // it.
    EXPECT_EQ(sink.doneBefore, (std::vector<int64_t>{0, int64_t(kChunk), int64_t(2 * kChunk),
                                                     int64_t(2 * kChunk + 10)}));
    // 2 * kChunk + 10 + 3 content bytes.
    EXPECT_EQ(transfer.DoneBytes(), int64_t(2 * kChunk + 13));
}

TEST(OutgoingTransferTest, TotalCountsFullPathsWhileBlocksCarryOnlyNames) {
    Fixture f;
    const Attachment one = f.File("first", "one.txt", "12345");
    const Attachment two = f.File("second/deeper", "two.txt", "1234567");
    OutgoingTransfer transfer("", {one, two});
    ASSERT_EQ(f.Run(transfer), TransferResult::Completed);

    // Two headers (2 * 32), both full paths with their folders, and 5 + 7 content bytes.
    const int64_t total = 64 + int64_t(one.fullPath.size() + two.fullPath.size()) + 5 + 7;
    EXPECT_EQ(transfer.TotalBytes(), total);
    // Each block names only "one.txt" or "two.txt", seven bytes, whatever folder the file sits in.
    EXPECT_EQ(f.sink.All(), Header(2, 2, 1, total, 32 + 7 + 5, 7) + "one.txt12345" +
                                Header(2, 2, 2, total, 32 + 7 + 7, 7) + "two.txt1234567");
}

TEST(OutgoingTransferTest, AttachmentThatCannotBeOpenedEndsTheTransferNamingIt) {
    struct Case {
        const char* title;
        const char* reason;
        // Each case builds its bad path inside the fixture's own folder, so every run starts from
        // fresh files.
        std::function<std::string(Fixture&)> makeBad;  // returns the path
    };
    const Case cases[] = {
        {"missing", "No such file or directory",
         [](Fixture& f) { return f.folder.File("not-there.txt"); }},
        {"a folder", "folder",
         [](Fixture& f) {
             std::filesystem::create_directory(f.folder.File("dir"));
             return f.folder.File("dir");
         }},
    };
    for (const Case& c : cases) {
        // Placing the bad entry first and then second shows the check happens before any file
        // block, whichever position the entry holds.
        for (int badIndex : {1, 2}) {
            SCOPED_TRACE(std::string(c.title) + " as file " + std::to_string(badIndex));
            Fixture f;
            const std::string badPath = c.makeBad(f);
            std::vector<Attachment> files = {f.File("", "good.txt", "good")};
            // Inserting at badIndex - 1 puts "bad" before "good.txt" when badIndex is 1 and after
            // it when badIndex is 2.
            files.insert(files.begin() + (badIndex - 1), Attachment{badPath, "bad"});
            OutgoingTransfer transfer("memo", files);

            EXPECT_EQ(f.Run(transfer), TransferResult::Failed);
            // The totals pass finds it: the memo went out, no file block did.
            EXPECT_EQ(f.sink.writes, Writes{MemoBlock("memo")});
            // No start event appears, not even for the good file that comes earlier in the list.
            EXPECT_EQ(f.observer.events, Events{kFileSendFailedText});
            ASSERT_EQ(f.observer.details.size(), 1u);
            // The detail has to carry both the offending path and the system's reason text.
            EXPECT_NE(f.observer.details[0].find(badPath), std::string::npos);
            EXPECT_NE(f.observer.details[0].find(c.reason), std::string::npos)
                << f.observer.details[0];
        }
    }
}

TEST(OutgoingTransferTest, AttachmentRemovedAfterTheTotalsPassEndsTheTransferThere) {
    Fixture f;
    const Attachment one = f.File("", "one", "1");
    const Attachment two = f.File("", "two", "2");
    const Attachment three = f.File("", "three", "3");
    // Write 1 is file one's header, so the totals pass has already succeeded when file two
    // vanishes.
    f.sink.beforeWrite = [&](int number) {
        if (number == 1) std::filesystem::remove(two.fullPath);
    };
    OutgoingTransfer transfer("", {one, two, three});

    EXPECT_EQ(f.Run(transfer), TransferResult::Failed);
    // Only file one's header and content are recorded, and file three is never reached.
    EXPECT_EQ(f.sink.writes.size(), 2u);  // file 1: header and content
    EXPECT_EQ(f.observer.events, (Events{"start 1 one", "end 1", kFileSendFailedText}));
    // The detail joins the path and the system text with ": ".
    EXPECT_NE(f.observer.details[0].find(two.fullPath + ": No such file"), std::string::npos);
}

TEST(OutgoingTransferTest, FailedWriteEndsTheTransferAndMarksNothingMoreSent) {
    // Writes of this transfer: 1 memo, 2 header 1, 3 content 1, 4 header 2,
    // 5 content 2.
    struct Case {
        int failAt;
        Events events;
    };
    const Case cases[] = {
        {1, {kMemoSendFailedText}},
        {2, {"start 1 one", kFileSendFailedText}},
        {3, {"start 1 one", kFileSendFailedText}},
        {4, {"start 1 one", "end 1", "start 2 two", kFileSendFailedText}},
        {5, {"start 1 one", "end 1", "start 2 two", kFileSendFailedText}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("write " + std::to_string(c.failAt) + " fails");
        Fixture f;
        const Attachment one = f.File("", "one", "first");
        const Attachment two = f.File("", "two", "second");
        f.sink.failAt = c.failAt;
        int writesTried = 0;
        f.sink.beforeWrite = [&](int) { ++writesTried; };
        OutgoingTransfer transfer("memo", {one, two});

        EXPECT_EQ(f.Run(transfer), TransferResult::Failed);
        // Since beforeWrite runs even for the throwing write, this count shows the transfer
        // stopped at the first failure.
        EXPECT_EQ(writesTried, c.failAt);  // nothing tried after the failure
        EXPECT_EQ(f.observer.events, c.events);
        ASSERT_EQ(f.observer.details.size(), 1u);
        // The sink's exception text reaches the observer's detail.
        EXPECT_NE(f.observer.details[0].find("Broken pipe"), std::string::npos);
        // Write 1 is the memo, which has no path. Writes 2 and 3 belong to file one and writes 4
        // and 5 to file two.
        if (c.failAt > 1) {
            const std::string& failedPath = c.failAt <= 3 ? one.fullPath : two.fullPath;
            EXPECT_NE(f.observer.details[0].find(failedPath), std::string::npos);
        }
    }
}

TEST(OutgoingTransferTest, FileThatShrinksWhileSentEndsTheTransfer) {
    Fixture f;
    const std::string content = Pattern(2 * kChunk + 500, 4);
    const Attachment shrinking = f.File("", "shrinking", content);
    const Attachment next = f.File("", "next", "never sent");
    // Cut while the first chunk goes out: 100 more bytes are left to read.
    f.sink.beforeWrite = [&](int number) {
        // Write 1 is the header and write 2 the first chunk. Truncating here leaves exactly 100
        // bytes past that chunk.
        if (number == 2) {
            ASSERT_EQ(truncate(shrinking.fullPath.c_str(), off_t(kChunk + 100)), 0);
        }
    };
    OutgoingTransfer transfer("", {shrinking, next});

    EXPECT_EQ(f.Run(transfer), TransferResult::Failed);
    // Header, first chunk and the 100 leftover bytes; the next file is never started.
    ASSERT_EQ(f.sink.writes.size(), 3u);
    // The header still announces the size the file had when its block began.
    EXPECT_EQ(DecodeBlockHeader(f.sink.writes[0].data()).blockBytes,
              int64_t(32 + 9 + content.size()));
    // The leftover bytes are still sent before the shortfall is reported.
    EXPECT_TRUE(f.sink.writes[1] + f.sink.writes[2] == content.substr(0, kChunk + 100));
    EXPECT_EQ(f.observer.events, (Events{"start 1 shrinking", kFileSendFailedText}));
    // The failure detail has to mention that the file was shorter than announced.
    EXPECT_NE(f.observer.details[0].find("shorter"), std::string::npos) << f.observer.details[0];
}

TEST(OutgoingTransferTest, FileThatGrowsWhileSentIsCutAtTheAnnouncedSize) {
    Fixture f;
    const std::string content = Pattern(kChunk + 10, 5);
    const Attachment growing = f.File("", "growing", content);
    const Attachment next = f.File("", "next", "after");
    f.sink.beforeWrite = [&](int number) {
        // The content is rewritten longer just before the header goes out, after its size was
        // taken.
        if (number == 1) testing::WriteFileBytes(growing.fullPath, content + "appended later");
    };
    OutgoingTransfer transfer("", {growing, next});

    // Growth is not an error: the extra bytes are simply never read.
    EXPECT_EQ(f.Run(transfer), TransferResult::Completed);
    const int64_t total =
        64 + int64_t(growing.fullPath.size() + next.fullPath.size()) + int64_t(content.size()) + 5;
    // "growing" is 7 bytes and "next" is 4, which sets the name lengths in the two headers.
    const std::string expected = Header(2, 2, 1, total, int64_t(32 + 7 + content.size()), 7) +
                                 "growing" + content + Header(2, 2, 2, total, 32 + 4 + 5, 4) +
                                 "nextafter";
    EXPECT_TRUE(f.sink.All() == expected);
    EXPECT_EQ(f.observer.events, (Events{"start 1 growing", "end 1", "start 2 next", "end 2"}));
}

TEST(OutgoingTransferTest, StopInTheSecondOfThreeFilesEndsBeforeTheNextChunk) {
    Fixture f;
    const std::string second = Pattern(2 * kChunk + 10, 6);
    const Attachment one = f.File("", "one", "whole");
    const Attachment two = f.File("", "two", second);
    const Attachment three = f.File("", "three", "never");
    // Writes: 1 header 1, 2 content 1, 3 header 2, 4 first chunk of file 2.
    f.sink.beforeWrite = [&](int number) {
        // The stop is raised as the first chunk of file two is handed over, and that write still
        // completes.
        if (number == 4) f.stop = true;
    };
    OutgoingTransfer transfer("", {one, two, three});

    // Stopped is a result of its own, kept apart from Failed.
    EXPECT_EQ(f.Run(transfer), TransferResult::Stopped);
    ASSERT_EQ(f.sink.writes.size(), 4u);
    EXPECT_EQ(f.sink.writes[1], "whole");
    EXPECT_TRUE(f.sink.writes[3] == second.substr(0, kChunk));
    // File two gets no end event, and file three never starts.
    EXPECT_EQ(f.observer.events, (Events{"start 1 one", "end 1", "start 2 two"}));
    // "whole" is 5 bytes, plus the one chunk of file two that was sent.
    EXPECT_EQ(transfer.DoneBytes(), int64_t(5 + kChunk));
    // The index stays on the interrupted file.
    EXPECT_EQ(transfer.FileIndex(), 2);
}

}  // namespace
}  // namespace tolvane
