// Event lines: the list, status panel 2 and LOG.TXT.

#include "core/eventlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core_test_support.h"

namespace tolvane {
namespace {

using testing::FakeClock;
using testing::LocalTime;
using testing::ReadFileBytes;
using testing::TempFolder;

// The event text of record r of LOG.TXT, without its padding.
std::string RecordText(const std::string& file, int r) {
    // Each record of LOG.TXT is 256 bytes, with its event text at offsets 15 to 253; record r
    // starts at r * 256, so record 1's text starts at byte 271.
    std::string text = file.substr(static_cast<size_t>(r) * 256 + 15, 239);
    // If the text is all blanks, find_last_not_of returns npos and npos + 1 wraps to 0, so the
    // result is empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

class EventLogTest : public ::testing::Test {
protected:
    EventLogTest() {
        // Keeps every line the list receives and whether adding it pushed out the oldest one, so
        // tests can check the window mirror against the model.
        log_.onLineAdded = [this](const std::string& line, bool dropped) {
            added_.push_back(line);
            dropped_.push_back(dropped);
        };
        log_.onStatusText = [this](const std::string& text) { statusShown_.push_back(text); };
    }

    TempFolder folder_;
    // The clock is fixed, so every line in the other tests starts with "[12-14 09:05:03] ".
    FakeClock clock_{LocalTime(2024, 12, 14, 9, 5, 3)};
    // LOG.TXT is only named here; the test for hints shows it is not created until a line is
    // recorded.
    EventLog log_{clock_, folder_.File("LOG.TXT")};
    std::vector<std::string> added_;
    std::vector<bool> dropped_;
    std::vector<std::string> statusShown_;
};

TEST_F(EventLogTest, ToFileDecidesWhetherStatusAndFileSeeTheLine) {
    struct Case {
        int toFile;
        bool recorded;
    };
    // A toFile of 0 or -1 only adds the line to the list; 1 and 2 also set status panel 2 and
    // write a record.
    const Case cases[] = {{0, false}, {-1, false}, {1, true}, {2, true}};
    int records = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toFile);
        std::string message = "event " + std::to_string(c.toFile);
        // Captured before the call so the cases that are not recorded can show the status text did
        // not change.
        std::string statusBefore = log_.StatusText();
        log_.LogEvent(c.toFile, message);

        ASSERT_FALSE(log_.Lines().empty());
        EXPECT_EQ(log_.Lines().back(), "[12-14 09:05:03] " + message);
        EXPECT_EQ(added_.back(), log_.Lines().back());
        if (c.recorded) {
            ++records;
            EXPECT_EQ(log_.StatusText(), log_.Lines().back());
            EXPECT_EQ(statusShown_.back(), log_.Lines().back());
            // `records` starts at 1 for the first recorded case because record 0 is the file's
            // header.
            EXPECT_EQ(RecordText(ReadFileBytes(log_.LogFilePath()), records), message);
        } else {
            EXPECT_EQ(log_.StatusText(), statusBefore);
        }
    }
    // Only the two recorded cases (toFile 1 and 2) reach onStatusText.
    EXPECT_EQ(statusShown_.size(), 2u);
    std::string file = ReadFileBytes(log_.LogFilePath());
    // Record 0 opens with a ten-character right-aligned count, which reads 3 after two records are
    // written.
    EXPECT_EQ(file.substr(0, 10), "         3");  // exactly two records written
}

TEST_F(EventLogTest, HintsAloneNeverCreateTheLogFile) {
    log_.LogEvent(0, "! 좌측창에서 대화상대를 먼저 정해야 합니다.");
    EXPECT_EQ(log_.Lines().back(), "[12-14 09:05:03] ! 좌측창에서 대화상대를 먼저 정해야 합니다.");
    EXPECT_FALSE(std::filesystem::exists(log_.LogFilePath()));
}

TEST_F(EventLogTest, TimeStampIsZeroPaddedOn24HourClock) {
    clock_.Set(LocalTime(2025, 1, 2, 3, 4, 5));
    log_.LogEvent(0, "a");
    clock_.Set(LocalTime(2025, 12, 31, 23, 59, 59));
    log_.LogEvent(0, "b");
    clock_.Set(LocalTime(2025, 6, 7, 0, 0, 0));
    // An empty message still gets its stamp and the blank after it.
    log_.LogEvent(0, "");
    ASSERT_EQ(log_.Lines().size(), 3u);
    EXPECT_EQ(log_.Lines()[0], "[01-02 03:04:05] a");
    EXPECT_EQ(log_.Lines()[1], "[12-31 23:59:59] b");
    EXPECT_EQ(log_.Lines()[2], "[06-07 00:00:00] ");
}

TEST_F(EventLogTest, ListKeeps501LinesAndThenDropsTheOldest) {
    for (int i = 1; i <= 503; ++i) log_.LogEvent(0, "line " + std::to_string(i));

    ASSERT_EQ(log_.Lines().size(), 501u);
    EXPECT_EQ(log_.EventLineCount(), 501);
    EXPECT_EQ(log_.Lines().front(), "[12-14 09:05:03] line 3");
    EXPECT_EQ(log_.Lines().back(), "[12-14 09:05:03] line 503");
    // The window mirror must drop a line exactly when the model does.
    ASSERT_EQ(dropped_.size(), 503u);
    EXPECT_FALSE(dropped_[500]);  // line 501 still fits
    EXPECT_TRUE(dropped_[501]);   // line 502 drops line 1
    EXPECT_TRUE(dropped_[502]);
}

TEST_F(EventLogTest, OverlongMessageIsCutTo8191Characters) {
    struct Case {
        const char* name;
        std::string unit;
    };
    for (const auto& c : {Case{"ascii", "a"}, Case{"Hangul counts characters", "한"}}) {
        SCOPED_TRACE(c.name);
        std::string message;
        // 9000 units go past the limit: 9000 bytes of 'a', and 27000 UTF-8 bytes for "한", which is
        // 3 bytes per character.
        for (int i = 0; i < 9000; ++i) message += c.unit;
        log_.LogEvent(0, message);
        const std::string& line = log_.Lines().back();
        std::string shown = line.substr(std::string("[12-14 09:05:03] ").size());
        EXPECT_EQ(CharCount(shown), kEventTextChars);
        // The cut falls on a character boundary: for Hangul it keeps kEventTextChars * 3 bytes.
        EXPECT_EQ(shown, message.substr(0, kEventTextChars * c.unit.size()));
    }
    // A message of exactly 8191 characters stands whole.
    std::string exact(kEventTextChars, 'x');
    log_.LogEvent(0, exact);
    EXPECT_EQ(log_.Lines().back(), "[12-14 09:05:03] " + exact);
}

TEST_F(EventLogTest, LongMessageStandsWholeInTheListAndCutInTheRecord) {
    std::string text(300, 'c');
    // The message is 309 characters; the list keeps all of it and the record keeps the first 239.
    log_.LogEvent(1, "C>[bee]: " + text);
    EXPECT_EQ(log_.Lines().back(), "[12-14 09:05:03] C>[bee]: " + text);
    EXPECT_EQ(RecordText(ReadFileBytes(log_.LogFilePath()), 1),
              ("C>[bee]: " + text).substr(0, 239));
}

TEST_F(EventLogTest, RecordHoldsTheMessageInCp949WithCrLf) {
    log_.LogEvent(1, "M<[홍길동]: 첫 줄\r\n둘째");
    std::string file = ReadFileBytes(log_.LogFilePath());
    // The record holds CP949 bytes from ToAnsi, and the CR LF inside the memo is kept as it is.
    EXPECT_EQ(RecordText(file, 1), ToAnsi("M<[홍길동]: 첫 줄\r\n둘째"));
}

TEST_F(EventLogTest, UnwritableLogStillShowsTheLineAndRetriesLater) {
    // The folder "later" does not exist yet, so the first attempts to write LOG.TXT fail.
    std::string folder = folder_.File("later");
    EventLog log(clock_, folder + "/LOG.TXT");
    log.LogEvent(1, "first");
    log.LogEvent(1, "again");
    // The user is told once, in the list only, and every line still shows.
    EXPECT_EQ(std::vector<std::string>(log.Lines().begin(), log.Lines().end()),
              (std::vector<std::string>{"[12-14 09:05:03] first",
                                        "[12-14 09:05:03] ! LOG.TXT cannot be written: " + folder +
                                            "/LOG.TXT (No such file or directory)",
                                        "[12-14 09:05:03] again"}));
    // The failure notice stays out of the status panel.
    EXPECT_EQ(log.StatusText(), "[12-14 09:05:03] again");

    // Once the folder exists, the next recorded line is written as record 1, with nothing lost
    // from before.
    std::filesystem::create_directory(folder);
    log.LogEvent(1, "second");
    EXPECT_EQ(RecordText(ReadFileBytes(folder + "/LOG.TXT"), 1), "second");
    EXPECT_EQ(log.Lines().back(), "[12-14 09:05:03] second");
}

}  // namespace
}  // namespace tolvane
