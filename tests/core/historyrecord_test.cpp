// Reading the records of the log as the history shows them: the direction
// mark and the bracketed nickname of the chat and memo lines, written here
// with the same functions the program logs with, and the one-line text.

#include "core/historyrecord.h"

#include <gtest/gtest.h>

#include <string>

#include "core/eventlines.h"

namespace tolvane {
namespace {

const std::string kStamp = "12-14 09:05:03";

struct RecordCase {
    const char* name;
    std::string event;  // as the reader hands it out: trailing blanks dropped
    TrafficMark mark;
    std::string nick;
};

class HistoryRecordMarks : public ::testing::TestWithParam<RecordCase> {};

TEST_P(HistoryRecordMarks, ReadsMarkAndNickname) {
    const RecordCase& c = GetParam();
    const std::string text = kStamp + "\t" + c.event;
    const HistoryRecord record = ReadHistoryRecord(text);
    EXPECT_EQ(record.stamp, kStamp);
    EXPECT_EQ(record.event, c.event);
    EXPECT_EQ(record.mark, c.mark);
    EXPECT_EQ(record.nick, c.nick);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HistoryRecordMarks,
    ::testing::Values(
        RecordCase{"chat_sent", ChatSentLine("me", "hello"), TrafficMark::kChatSent, "me"},
        RecordCase{"chat_received", ChatReceivedLine("bob", "hi"), TrafficMark::kChatReceived,
                   "bob"},
        RecordCase{"memo_sent", MemoSentLine("me", "a\r\nb"), TrafficMark::kMemoSent, "me"},
        RecordCase{"memo_received", MemoReceivedLine("김철수", "회의는 3시"),
                   TrafficMark::kMemoReceived, "김철수"},
        RecordCase{"unknown_sender", ChatReceivedLine("무명", "누구?"), TrafficMark::kChatReceived,
                   "무명"},
        RecordCase{"numbered_nickname", ChatReceivedLine("bob(2)", "x"), TrafficMark::kChatReceived,
                   "bob(2)"},
        RecordCase{"empty_nickname", ChatReceivedLine("", "x"), TrafficMark::kChatReceived, ""},
        // An empty text loses its blank with the record's padding.
        RecordCase{"empty_text", "C<[bob]:", TrafficMark::kChatReceived, "bob"},
        RecordCase{"text_with_brackets", ChatReceivedLine("bob", "see [x]: y"),
                   TrafficMark::kChatReceived, "bob"},
        RecordCase{"nickname_with_bracket", ChatReceivedLine("[a]b", "x"),
                   TrafficMark::kChatReceived, "[a]b"},
        // A nickname that filled the whole record never closes its bracket.
        RecordCase{"cut_before_bracket", "M<[" + std::string(236, 'n'), TrafficMark::kNone, ""},
        RecordCase{"welcome", "Welcome Tolvane", TrafficMark::kNone, ""},
        RecordCase{"damaged_datagram", "! UDP DATA MISS (IP:10.0.0.7)", TrafficMark::kNone, ""},
        RecordCase{"mark_without_bracket", "C< bob: hi", TrafficMark::kNone, ""},
        RecordCase{"lower_case_mark", "c<[bob]: hi", TrafficMark::kNone, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryRecord, WithoutTabTheWholeTextIsTheEvent) {
    const HistoryRecord record = ReadHistoryRecord("C<[bob]: hi");
    EXPECT_EQ(record.stamp, "");
    EXPECT_EQ(record.mark, TrafficMark::kChatReceived);
    EXPECT_EQ(record.nick, "bob");
}

TEST(HistoryRecord, LineTextKeepsEachRecordOnOneLine) {
    struct Case {
        std::string record;
        std::string line;
    } cases[] = {
        {kStamp + "\tWelcome Tolvane", "[12-14 09:05:03] Welcome Tolvane"},
        // A memo's CR LF is one line break, so one blank; tabs and lone
        // breaks become a blank each.
        {kStamp + "\tM<[bob]: one\r\ntwo\tthree\nfour\rfive",
         "[12-14 09:05:03] M<[bob]: one two three four five"},
        {kStamp + "\tM<[bob]: a\r\n\r\nb", "[12-14 09:05:03] M<[bob]: a  b"},
        {kStamp + "\tC<[x]: \x1b[2Jbell\x07\x7f", "[12-14 09:05:03] C<[x]:  [2Jbell  "},
        {kStamp + "\t안녕하세요", "[12-14 09:05:03] 안녕하세요"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HistoryLineText(ReadHistoryRecord(c.record)), c.line) << c.record;
}

}  // namespace
}  // namespace tolvane
