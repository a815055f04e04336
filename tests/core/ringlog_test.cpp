// LOG.TXT: a fixed-size file of 256-byte records written in a circle.

#include "core/ringlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/codepage.h"
#include "core_test_support.h"

namespace tolvane {
namespace {

using testing::FakeClock;
using testing::Hex;
using testing::LocalTime;
using testing::ReadFileBytes;
using testing::TempFolder;
using testing::WriteFileBytes;

// The file holds 50000 records of 256 bytes, record 0 being the header, so a complete log is
// 12800000 bytes.
constexpr size_t kFileBytes = 50000u * 256u;

// A record as it must lie on disk, built by hand from the layout: 14 bytes
// of time stamp (or header), TAB, 239 bytes of text padded with blanks, CR LF.
std::string Record(const std::string& first14, const std::string& text = "") {
    // The stamp or header plus TAB fills bytes 0 to 14, so the text starts at offset 15; resize
    // pads short text with blanks and cuts text longer than 239 bytes, since 15 + 239 = 254.
    std::string r = first14 + "\t" + text;
    r.resize(254, ' ');
    // CR LF brings the record to exactly 256 bytes.
    return r + "\r\n";
}
// Every record that was never written holds this: 14 blanks, TAB, 239 blanks, CR LF.
const std::string kTemplate = Record(std::string(14, ' '));

std::string RecordAt(const std::string& file, int r) {
    // substr throws std::out_of_range if r * 256 lies past the end, and returns fewer than 256
    // bytes for a short final record, so a truncated file fails the comparison.
    return file.substr(static_cast<size_t>(r) * 256, 256);
}

class RingLogTest : public ::testing::Test {
protected:
    std::string ReadLog() const { return ReadFileBytes(path_); }
    std::unique_ptr<RingLog> OpenLog() {
        auto log = std::make_unique<RingLog>(clock_);
        // EXPECT rather than ASSERT, so a failed open is reported but the caller still gets the
        // object.
        EXPECT_TRUE(log->RingLogOpen(path_, kRingLogRecords));
        return log;
    }
    // A small file whose record 0 starts with `header` and whose record 1
    // carries a marker, so that a recreation shows.
    void WriteOldFile(const std::string& header) {
        // Only two records are written, not kFileBytes, so a file that is kept stays at 512 bytes
        // and a recreated one grows to the full size.
        std::string file(2 * 256, ' ');
        file.replace(0, header.size(), header);
        // Offset 271 is the first text byte of record 1 (256 + 14 stamp bytes + TAB).
        file.replace(256 + 15, 6, "MARKER");
        WriteFileBytes(path_, file);
    }

    TempFolder folder_;
    // path_ uses folder_ in its initializer, so folder_ must stay declared above it.
    std::string path_ = folder_.File("LOG.TXT");
    // This clock value makes every record in these tests carry the stamp "12-14 09:05:03".
    FakeClock clock_{LocalTime(2024, 12, 14, 9, 5, 3)};
};

TEST_F(RingLogTest, FreshFileHasTemplateRecordsAndHeaderOne) {
    auto log = OpenLog();
    EXPECT_TRUE(log->IsOpen());
    EXPECT_EQ(RingLogTemplateRecord(), kTemplate);

    std::string file = ReadLog();
    ASSERT_EQ(file.size(), kFileBytes);
    // The header is the next record number right-aligned in 10 characters, then 4 blanks to fill
    // the 14-byte field.
    EXPECT_EQ(RecordAt(file, 0), Record("         1    "));
    std::string expected = Record("         1    ");
    for (int r = 1; r < kRingLogRecords; ++r) expected += kTemplate;
    // Comparing with EXPECT_TRUE keeps gtest from printing two 12.8 MB strings when the files
    // differ.
    EXPECT_TRUE(file == expected) << "some template record differs";

    int index = 0;
    EXPECT_TRUE(log->RingLogReadIndex(index));
    EXPECT_EQ(index, 1);
    // A second open of the same log changes nothing and says so.
    EXPECT_FALSE(log->RingLogOpen(path_, kRingLogRecords));
}

TEST_F(RingLogTest, FirstRecordLandsAtOffset256AndAdvancesTheHeader) {
    auto log = OpenLog();
    ASSERT_TRUE(log->RingLogWrite("Welcome Tolvane"));

    std::string file = ReadLog();
    EXPECT_EQ(file.size(), kFileBytes);
    EXPECT_EQ(RecordAt(file, 0), Record("         2    "));
    EXPECT_EQ(RecordAt(file, 1), Record("12-14 09:05:03", "Welcome Tolvane"));
    EXPECT_EQ(RecordAt(file, 2), kTemplate);

    // Each record takes the clock at its own writing.
    clock_.Set(LocalTime(2025, 1, 2, 23, 0, 59));
    ASSERT_TRUE(log->RingLogWrite("second"));
    file = ReadLog();
    EXPECT_EQ(RecordAt(file, 2), Record("01-02 23:00:59", "second"));
    // Only the first 10 bytes carry the number; after two writes it reads 3.
    EXPECT_EQ(file.substr(0, 10), "         3");
}

TEST_F(RingLogTest, WrapsFrom49999ToOneAndNeverTouchesTheHeaderRecord) {
    auto log = OpenLog();
    // With the header at 49999 the next write lands in the last record, the header then wraps to 1
    // instead of 0, and the write after that goes to record 1, leaving the header at 2.
    ASSERT_TRUE(log->RingLogWriteIndex(49999));
    ASSERT_TRUE(log->RingLogWrite("last"));
    ASSERT_TRUE(log->RingLogWrite("first again"));

    std::string file = ReadLog();
    ASSERT_EQ(file.size(), kFileBytes);
    EXPECT_EQ(RecordAt(file, 49999), Record("12-14 09:05:03", "last"));
    EXPECT_EQ(RecordAt(file, 1), Record("12-14 09:05:03", "first again"));
    EXPECT_EQ(RecordAt(file, 0), Record("         2    "));
}

TEST_F(RingLogTest, HeaderNumberValidityIsOneTo49999) {
    auto log = OpenLog();
    struct Case {
        int index;
        bool valid;
    };
    for (auto c :
         {Case{1, true}, Case{49999, true}, Case{0, false}, Case{50000, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(log->RingLogWriteIndex(c.index), c.valid);
        // -7 is never a valid index, so a valid case cannot pass on a value that ReadIndex left
        // untouched. A refused WriteIndex must also make the following ReadIndex fail; reporting
        // the earlier valid number would not pass.
        int read = -7;
        EXPECT_EQ(log->RingLogReadIndex(read), c.valid);
        if (c.valid) {
            EXPECT_EQ(read, c.index);
        }
    }
}

TEST_F(RingLogTest, InvalidHeaderAtOpenRecreatesTheFile) {
    const char* headers[] = {"         0", "     50000",           "          ", "abcdefghij",
                             "        -1", "\t\t\t\t\t\t\t\t\t\t", "9999999999"};
    for (const char* header : headers) {
        // Hex keeps tabs and other unprintable header bytes readable in the failure trace.
        SCOPED_TRACE(Hex(header));
        // Each loop rewrites the small file, so every header starts from the same two-record file
        // with its marker.
        WriteOldFile(header);
        auto log = OpenLog();
        std::string file = ReadLog();
        ASSERT_EQ(file.size(), kFileBytes);
        EXPECT_EQ(RecordAt(file, 0), Record("         1    "));
        EXPECT_EQ(RecordAt(file, 1), kTemplate);  // the marker is gone
    }
}

TEST_F(RingLogTest, FileShorterThanItsHeaderIsRecreated) {
    // Five bytes are fewer than the 10-byte header field, so no number can be read and the file is
    // recreated with header 1.
    WriteFileBytes(path_, "    5");
    auto log = OpenLog();
    EXPECT_EQ(ReadLog().size(), kFileBytes);
    int index = 0;
    EXPECT_TRUE(log->RingLogReadIndex(index));
    EXPECT_EQ(index, 1);
}

TEST_F(RingLogTest, ValidHeaderAtOpenKeepsTheFileAndItsPosition) {
    struct Case {
        const char* header;
        int index;
    };
    // Leading blanks or zeros and trailing characters are accepted; the number is taken from the
    // leading digits.
    const Case cases[] = {{"         7", 7},
                          {"     49999", 49999},
                          {"7         ", 7},
                          {"0000000007", 7},
                          {"       3ab", 3}};  // what follows the number is not looked at
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        WriteOldFile(c.header);
        auto log = OpenLog();
        std::string file = ReadLog();
        EXPECT_EQ(file.size(), 2u * 256u);
        EXPECT_EQ(file.substr(256 + 15, 6), "MARKER");
        int index = 0;
        EXPECT_TRUE(log->RingLogReadIndex(index));
        EXPECT_EQ(index, c.index);
    }
}

TEST_F(RingLogTest, WrongSizedFileWithValidHeaderIsUsedAndExtendedByAFarRecord) {
    // 10 header bytes plus 758 'z' bytes make 768 bytes, exactly 3 records, although the header
    // points at record 5.
    std::string old = std::string("         5") + std::string(3 * 256 - 10, 'z');
    WriteFileBytes(path_, old);
    auto log = OpenLog();
    EXPECT_EQ(ReadLog(), old);  // opening changed nothing

    ASSERT_TRUE(log->RingLogWrite("beyond the end"));
    std::string file = ReadLog();
    // Record 5 starts at 1280, so writing it extends the file to 1536 bytes and moves the header
    // to 6; the bytes from 768 to 1279 are not checked.
    ASSERT_EQ(file.size(), 6u * 256u);
    EXPECT_EQ(file.substr(0, 10), "         6");
    EXPECT_EQ(file.substr(10, 3 * 256 - 10), old.substr(10));
    EXPECT_EQ(RecordAt(file, 5), Record("12-14 09:05:03", "beyond the end"));
}

TEST_F(RingLogTest, TextIsCutTo239BytesAndControlCharactersKept) {
    auto log = OpenLog();
    std::string ascii(300, 'a');
    // The letters cycle through the alphabet, so the cut point is visible: 239 bytes end at 'e'.
    for (int i = 0; i < 300; ++i) ascii[i] = static_cast<char>('a' + i % 26);
    // 120 Hangul syllables are 240 CP949 bytes: the cut splits the last one.
    std::string hangul;
    for (int i = 0; i < 120; ++i) hangul += "한";
    std::string hangulAnsi = ToAnsi(hangul);
    ASSERT_EQ(hangulAnsi.size(), 240u);

    ASSERT_TRUE(log->RingLogWrite(ascii));
    ASSERT_TRUE(log->RingLogWrite(hangulAnsi));
    ASSERT_TRUE(log->RingLogWrite("line one\r\nline two\tend"));
    ASSERT_TRUE(log->RingLogWrite(""));

    std::string file = ReadLog();
    EXPECT_EQ(RecordAt(file, 1), Record("12-14 09:05:03", ascii.substr(0, 239)));
    EXPECT_EQ(RecordAt(file, 2), Record("12-14 09:05:03", hangulAnsi.substr(0, 239)));
    // Byte 253 is text byte 238, 15 + 238, the lead byte of the 120th syllable, whose trail byte
    // was cut off.
    EXPECT_EQ(RecordAt(file, 2)[253], hangulAnsi[238]);  // a lone lead byte
    // CR LF and TAB inside the text are stored as they are and do not end the record.
    EXPECT_EQ(RecordAt(file, 3), Record("12-14 09:05:03", "line one\r\nline two\tend"));
    EXPECT_EQ(RecordAt(file, 4), Record("12-14 09:05:03"));
}

TEST_F(RingLogTest, HeaderSpoiledWhileOpenDropsRecordsWithoutRepair) {
    auto log = OpenLog();
    ASSERT_TRUE(log->RingLogWrite("kept"));
    std::string before = ReadLog();

    // Another program overwrites the header in place.
    {
        // "r+b" opens for update without truncating, so only the first 10 bytes change.
        std::FILE* f = std::fopen(path_.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fwrite("abcdefghij", 1, 10, f);
        std::fclose(f);
    }
    // With an unreadable header the writer cannot find a record, so each write fails and nothing
    // lands in the file.
    EXPECT_FALSE(log->RingLogWrite("dropped"));
    EXPECT_FALSE(log->RingLogWrite("dropped too"));

    std::string after = ReadLog();
    EXPECT_EQ(after.substr(0, 10), "abcdefghij");
    // Neither failed write touched any record, and the header was not rewritten.
    EXPECT_EQ(after.substr(10), before.substr(10));
}

TEST_F(RingLogTest, NextRunContinuesWhereTheLastOneStopped) {
    {
        auto log = OpenLog();
        // The first writer is destroyed at the end of this block, leaving the header at 4 for the
        // second open to pick up.
        for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(log->RingLogWrite(text));
    }
    auto log = OpenLog();
    ASSERT_TRUE(log->RingLogWrite("four"));
    std::string file = ReadLog();
    EXPECT_EQ(RecordAt(file, 3), Record("12-14 09:05:03", "three"));
    EXPECT_EQ(RecordAt(file, 4), Record("12-14 09:05:03", "four"));
    EXPECT_EQ(file.substr(0, 10), "         5");
}

TEST_F(RingLogTest, UnopenablePathFailsAndALaterOpenSucceeds) {
    std::string missingFolder = folder_.File("not-yet");
    std::string path = missingFolder + "/LOG.TXT";
    RingLog log(clock_);
    // The folder does not exist yet, so the open fails and the object stays closed; writes on it
    // fail.
    EXPECT_FALSE(log.RingLogOpen(path, kRingLogRecords));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(log.RingLogWrite("nowhere"));

    std::filesystem::create_directory(missingFolder);
    // The same object can be opened again once the folder exists, and its first record goes to
    // record 1.
    EXPECT_TRUE(log.RingLogOpen(path, kRingLogRecords));
    EXPECT_TRUE(log.RingLogWrite("now"));
    EXPECT_EQ(RecordAt(ReadFileBytes(path), 1), Record("12-14 09:05:03", "now"));
}

}  // namespace
}  // namespace tolvane
