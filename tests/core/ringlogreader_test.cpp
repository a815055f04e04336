// Reading LOG.TXT beside its writer: the records oldest first across the
// wrap, the records written since the last look, a writer that laps the
// reader, and the files that are no log. Logs are written with RingLog
// itself; small rings keep the wrap a few records away.

#include "core/ringlogreader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/codepage.h"
#include "core_test_support.h"

namespace tolvane {
namespace {

using testing::FakeClock;
using testing::LocalTime;
using testing::ReadFileBytes;
using testing::TempFolder;
using testing::WriteFileBytes;

const std::string kStamp = "12-14 09:05:03\t";

std::vector<RingLogLine> Lines(std::initializer_list<std::pair<int, std::string>> lines) {
    std::vector<RingLogLine> out;
    for (const auto& [record, text] : lines) out.push_back({record, kStamp + text});
    return out;
}

// Overwrites `bytes` at `offset` of an existing file, as another program would.
void Patch(const std::string& path, size_t offset, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(offset), SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

class RingLogReaderTest : public ::testing::Test {
protected:
    // A log of `records` records (header included) whose writer stands at
    // record `next`.
    RingLog& Writer(int records, int next = 1) {
        writer_ = std::make_unique<RingLog>(clock_);
        EXPECT_TRUE(writer_->RingLogOpen(path_, records));
        EXPECT_TRUE(writer_->RingLogWriteIndex(next));
        return *writer_;
    }
    void Write(std::initializer_list<std::string> texts) {
        for (const std::string& text : texts) ASSERT_TRUE(writer_->RingLogWrite(text));
    }
    std::vector<RingLogLine> ReadAll(RingLogReader& reader) {
        EXPECT_TRUE(reader.Open(path_)) << reader.Problem();
        auto lines = reader.ReadAll();
        EXPECT_TRUE(lines) << reader.Problem();
        return lines.value_or(std::vector<RingLogLine>{});
    }
    RingLogNews ReadNew(RingLogReader& reader) {
        auto news = reader.ReadNew();
        EXPECT_TRUE(news) << reader.Problem();
        return news.value_or(RingLogNews{});
    }

    TempFolder folder_;
    std::string path_ = folder_.File("LOG.TXT");
    FakeClock clock_{LocalTime(2024, 12, 14, 9, 5, 3)};
    std::unique_ptr<RingLog> writer_;
};

TEST_F(RingLogReaderTest, ReadsEveryWrittenRecordOldestFirst) {
    std::string hangul;
    for (int i = 0; i < 120; ++i) hangul += "한";
    struct Case {
        const char* name;
        int records;
        int start;  // the writer's record before the texts are written
        std::vector<std::string> texts;
        std::vector<RingLogLine> expected;
    };
    const Case cases[] = {
        {"fresh log", kRingLogRecords, 1, {}, {}},
        {"a few records",
         kRingLogRecords,
         1,
         {"Welcome Tolvane", "two", ""},
         Lines({{1, "Welcome Tolvane"}, {2, "two"}, {3, ""}})},
        {"across the wrap of the real file",
         kRingLogRecords,
         49998,
         {"a", "b", "c", "d"},
         Lines({{49998, "a"}, {49999, "b"}, {1, "c"}, {2, "d"}})},
        {"wrapped ring, the oldest ones overwritten",
         6,
         1,
         {"1", "2", "3", "4", "5", "6", "7"},
         Lines({{3, "3"}, {4, "4"}, {5, "5"}, {1, "6"}, {2, "7"}})},
        {"CP949 text comes out as UTF-8, padding and trailing blanks go",
         kRingLogRecords,
         1,
         {ToAnsi("M<[홍길동]: 안녕하세요 "), "  indented\ttab  "},
         Lines({{1, "M<[홍길동]: 안녕하세요"}, {2, "  indented\ttab"}})},
        // 120 syllables are 240 bytes: the writer's cut leaves a lone lead byte.
        {"a Hangul syllable cut in half",
         kRingLogRecords,
         1,
         {ToAnsi(hangul)},
         Lines({{1, hangul.substr(0, 119 * 3) + "\xEF\xBF\xBD"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path_);
        Writer(c.records, c.start);
        for (const std::string& text : c.texts) ASSERT_TRUE(writer_->RingLogWrite(text));
        RingLogReader reader(c.records);
        EXPECT_EQ(ReadAll(reader), c.expected);
        // Reading changed nothing, and there is nothing new.
        EXPECT_TRUE(ReadNew(reader).lines.empty());
    }
}

TEST_F(RingLogReaderTest, FilesThatAreNoLogAreRefusedWithTheReason) {
    const std::string fresh = [this] {
        Writer(kRingLogRecords);
        writer_.reset();
        return ReadFileBytes(path_);
    }();
    const std::string header1 = fresh.substr(0, 10);
    ASSERT_EQ(header1, "         1");
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* problem;
    };
    auto withHeader = [&](const std::string& header) {
        return [&, header] { WriteFileBytes(path_, header + fresh.substr(header.size())); };
    };
    const Case cases[] = {
        {"missing", [&] {}, "cannot open it: No such file or directory"},
        {"one byte short", [&] { WriteFileBytes(path_, fresh.substr(1)); },
         "it has 12799999 bytes instead of 12800000"},
        {"one record more", [&] { WriteFileBytes(path_, fresh + fresh.substr(256, 256)); },
         "it has 12800256 bytes instead of 12800000"},
        {"empty", [&] { WriteFileBytes(path_, ""); }, "it has 0 bytes instead of 12800000"},
        {"header of letters", withHeader("abcdefghij"),
         "its header holds no record number from 1 to 49999"},
        {"header blank", withHeader("          "),
         "its header holds no record number from 1 to 49999"},
        {"header 0", withHeader("         0"), "its header holds no record number"},
        {"header 50000", withHeader("     50000"), "its header holds no record number"},
        {"a folder", [&] { std::filesystem::create_directory(path_); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path_);
        c.make();
        RingLogReader reader;
        EXPECT_FALSE(reader.Open(path_));
        EXPECT_EQ(reader.Problem().rfind(c.problem, 0), 0u) << reader.Problem();
    }
    // The writer's own leniency holds for the reader too.
    for (const char* header : {"     49999", "7         ", "       3ab"}) {
        SCOPED_TRACE(header);
        std::filesystem::remove_all(path_);
        withHeader(header)();
        RingLogReader reader;
        EXPECT_TRUE(reader.Open(path_)) << reader.Problem();
    }
}

TEST_F(RingLogReaderTest, NewRecordsComeOnceInOrderAcrossTheWrap) {
    // Five records in the ring: 1..5.
    Writer(6);
    Write({"a", "b"});
    RingLogReader reader(6);
    EXPECT_EQ(ReadAll(reader), Lines({{1, "a"}, {2, "b"}}));

    Write({"c", "d", "e", "f"});  // 3, 4, 5, then 1 again: one short of a lap
    RingLogNews news = ReadNew(reader);
    EXPECT_FALSE(news.lapped);
    EXPECT_EQ(news.lines, Lines({{3, "c"}, {4, "d"}, {5, "e"}, {1, "f"}}));
    EXPECT_TRUE(ReadNew(reader).lines.empty());

    Write({"g"});
    news = ReadNew(reader);
    EXPECT_FALSE(news.lapped);
    EXPECT_EQ(news.lines, Lines({{2, "g"}}));
}

TEST_F(RingLogReaderTest, AWriterThatLapsTheReaderIsReportedAndReadingGoesOnFromTheOldest) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::vector<RingLogLine> expected;
    };
    const Case cases[] = {
        // The header stands where it stood: only the record before it shows.
        {"exactly one turn",
         {"1", "2", "3", "4", "5"},
         Lines({{3, "1"}, {4, "2"}, {5, "3"}, {1, "4"}, {2, "5"}})},
        {"more than a turn",
         {"1", "2", "3", "4", "5", "6", "7"},
         Lines({{5, "3"}, {1, "4"}, {2, "5"}, {3, "6"}, {4, "7"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path_);
        Writer(6);
        Write({"x", "y"});
        RingLogReader reader(6);
        ReadAll(reader);
        for (const std::string& text : c.texts) ASSERT_TRUE(writer_->RingLogWrite(text));
        RingLogNews news = ReadNew(reader);
        EXPECT_TRUE(news.lapped);
        EXPECT_EQ(news.lines, c.expected);
        // Reading goes on normally from there.
        Write({"next"});
        news = ReadNew(reader);
        EXPECT_FALSE(news.lapped);
        ASSERT_EQ(news.lines.size(), 1u);
        EXPECT_EQ(news.lines[0].text, kStamp + "next");
    }
}

// The writer fills a record first and advances the header after it. A record
// filled but not yet counted when the log is first read shows as the oldest;
// when the header then passes it, it is not shown a second time. A record
// written there later, with other bytes, is new.
TEST_F(RingLogReaderTest, ARecordFilledButNotYetCountedShowsOnce) {
    Writer(6);
    Write({"a", "b"});
    std::string pending = ReadFileBytes(path_).substr(2 * 256, 256);
    pending[15] = 'c';  // "c" in record 3, the header still at 3
    Patch(path_, 3 * 256, pending);

    RingLogReader reader(6);
    EXPECT_EQ(ReadAll(reader), Lines({{3, "c"}, {1, "a"}, {2, "b"}}));
    ASSERT_TRUE(writer_->RingLogWriteIndex(4));
    EXPECT_TRUE(ReadNew(reader).lines.empty());
    Write({"d", "e", "f", "g"});  // 4, 5, 1, 2: up to the record before "c"
    EXPECT_EQ(ReadNew(reader).lines, Lines({{4, "d"}, {5, "e"}, {1, "f"}, {2, "g"}}));
    Write({"h"});  // record 3 again, other bytes
    EXPECT_EQ(ReadNew(reader).lines, Lines({{3, "h"}}));
}

TEST_F(RingLogReaderTest, ALogSpoiledWhileFollowedStopsTheReading) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* problem;
    };
    const Case cases[] = {
        {"header overwritten", [&] { Patch(path_, 0, "abcdefghij"); },
         "its header holds no record number"},
        {"file cut short", [&] { std::filesystem::resize_file(path_, 256); },
         "it became shorter than a log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path_);
        Writer(6);
        Write({"a"});
        writer_.reset();
        RingLogReader reader(6);
        ReadAll(reader);
        c.spoil();
        auto news = reader.ReadNew();
        EXPECT_FALSE(news);
        EXPECT_EQ(reader.Problem().rfind(c.problem, 0), 0u) << reader.Problem();
    }
}

// A writer thread fills the real file across its wrap while the reader keeps
// looking. Every record carries its sequence number: each must come exactly
// once and in order, except where the reader says it was lapped.
TEST_F(RingLogReaderTest, FollowsAConcurrentWriterAcrossTheWrap) {
    constexpr int kWrites = 3000;
    Writer(kRingLogRecords, kRingLogRecords - 1000);
    Write({"seq 0"});
    RingLogReader reader;
    ASSERT_EQ(ReadAll(reader).size(), 1u);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        SystemClock clock;
        RingLog log(clock);
        if (log.RingLogOpen(path_, kRingLogRecords))
            for (int seq = 1; seq <= kWrites; ++seq) log.RingLogWrite("seq " + std::to_string(seq));
        done = true;
    });
    int last = 0;
    bool lapped = false;
    auto take = [&](const RingLogNews& news) {
        lapped = lapped || news.lapped;
        for (const RingLogLine& line : news.lines) {
            int seq = std::atoi(line.text.substr(line.text.find("seq ") + 4).c_str());
            if (news.lapped && &line == &news.lines.front()) {
                EXPECT_GT(seq, last);
            } else {
                EXPECT_EQ(seq, last + 1) << line.text;
            }
            last = seq;
        }
    };
    while (!done) take(ReadNew(reader));
    writer.join();
    take(ReadNew(reader));
    EXPECT_EQ(last, kWrites);
    EXPECT_FALSE(lapped) << "3000 records never go round a ring of 49999";
}

// Sets an environment variable for the life of the object, then puts back
// what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DefaultRingLogPathTest, BesideAPortableProgramOtherwiseInTheStateFolder) {
    TempFolder folder;
    const std::string tool = folder.File("bin");
    const std::string state = folder.File("state");
    const std::string home = "/home/someone/.local/state/Tolvane/LOG.TXT";
    std::filesystem::create_directory(tool);
    ScopedEnv homeEnv("HOME", "/home/someone");
    {
        ScopedEnv stateEnv("XDG_STATE_HOME", state.c_str());
        EXPECT_EQ(DefaultRingLogPath(tool), state + "/Tolvane/LOG.TXT");
        EXPECT_EQ(DefaultRingLogPath(""), state + "/Tolvane/LOG.TXT");
    }
    {
        // Relative paths are not valid there.
        ScopedEnv stateEnv("XDG_STATE_HOME", "relative/state");
        EXPECT_EQ(DefaultRingLogPath(tool), home);
    }
    ScopedEnv stateEnv("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(DefaultRingLogPath(tool), home);

    // The program installed beside the tool, in a folder the user may write to.
    std::ofstream(tool + "/tolvane") << "#!/bin/sh\n";
    std::filesystem::permissions(tool + "/tolvane", std::filesystem::perms::owner_all);
    EXPECT_EQ(DefaultRingLogPath(tool), tool + "/LOG.TXT");
    EXPECT_EQ(DefaultRingLogPath(tool + "/"), tool + "/LOG.TXT");
    if (geteuid() != 0) {  // root may write anywhere
        std::filesystem::permissions(
            tool, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(DefaultRingLogPath(tool), home);
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    }
}

}  // namespace
}  // namespace tolvane
