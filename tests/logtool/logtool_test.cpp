// tolvane-log run as a program on logs in temporary folders: what it prints,
// its exit statuses, the log it reads by default, and -f while this test
// writes the log with the program's own RingLog.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/codepage.h"
#include "core/ringlog.h"
#include "core_test_support.h"

extern char** environ;

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::LocalTime;
using testing::TempFolder;
using testing::WriteFileBytes;
using Clock = std::chrono::steady_clock;

const std::string kStamp = "12-14 09:05:03\t";

// tolvane-log as a child process with its standard output and error in
// pipes. `env` sets (or, with no value, removes) environment variables.
class Tool {
public:
    explicit Tool(const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& env = {},
                  const std::string& program = TOLVANE_LOG_TOOL) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

        std::vector<std::string> argStrings{program};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!env.contains(entry.substr(0, entry.find('=')))) envStrings.push_back(entry);
        }
        for (const auto& [name, value] : env)
            if (value) envStrings.push_back(name + "=" + *value);
        std::vector<char*> argv, envp;
        for (std::string& s : argStrings) argv.push_back(s.data());
        for (std::string& s : envStrings) envp.push_back(s.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);

        const int rc =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
        if (rc != 0) throw std::runtime_error("cannot start " + program);
    }
    ~Tool() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(outFd_);
        close(errFd_);
    }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    // Collects output until `done` holds for it or `timeout` passed.
    bool OutputUntil(const std::function<bool(const std::string&)>& done,
                     std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        while (!done(out_)) {
            const auto left = deadline - Clock::now();
            if (left <= 0ms) return false;
            if (!Pump(std::chrono::duration_cast<std::chrono::milliseconds>(left))) break;
        }
        return done(out_);
    }

    void Signal(int signal) { kill(pid_, signal); }

    // Stops the tool and returns once it is stopped: a signal takes effect
    // some time after kill() returns.
    bool Stop() {
        kill(pid_, SIGSTOP);
        int status = 0;
        return waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    }

    // Reads everything up to the end of both pipes, then the exit status:
    // the code of a normal exit, -1 when it did not end within `timeout`.
    int Finish(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        while (
            Clock::now() < deadline &&
            Pump(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
        }
        if (outOpen_ || errOpen_) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The read calls the tool has made so far (from /proc), -1 when unknown.
    // An idle look of -f reads the log's header twice and one record, and
    // writes what it found before the next look reads again.
    long ReadCalls() const {
        std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
        for (std::string field; io >> field;) {
            long value = 0;
            if (!(io >> value)) break;
            if (field == "syscr:") return value;
        }
        return -1;
    }

    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

private:
    // Waits for output on either pipe and keeps it; false once both ended.
    bool Pump(std::chrono::milliseconds timeout) {
        if (!outOpen_ && !errOpen_) return false;
        pollfd fds[2] = {{outOpen_ ? outFd_ : -1, POLLIN, 0}, {errOpen_ ? errFd_ : -1, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return true;
        ReadFrom(fds[0], outFd_, out_, outOpen_);
        ReadFrom(fds[1], errFd_, err_, errOpen_);
        return true;
    }
    static void ReadFrom(const pollfd& p, int fd, std::string& into, bool& open) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buffer[65536];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
        } else {
            open = false;
        }
    }

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    bool outOpen_ = true, errOpen_ = true;
    std::string out_, err_;
};

// Polls `condition` until it holds, at most `timeout`.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t LineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

class LogToolTest : public ::testing::Test {
protected:
    // A log at `path` whose writer stands at record `next`.
    RingLog& Writer(const std::string& path, int next = 1) {
        writer_ = std::make_unique<RingLog>(clock_);
        EXPECT_TRUE(writer_->RingLogOpen(path, kRingLogRecords));
        EXPECT_TRUE(writer_->RingLogWriteIndex(next));
        return *writer_;
    }
    void Write(const std::string& text) { ASSERT_TRUE(writer_->RingLogWrite(text)); }

    TempFolder folder_;
    std::string path_ = folder_.File("LOG.TXT");
    FakeClock clock_{LocalTime(2024, 12, 14, 9, 5, 3)};
    std::unique_ptr<RingLog> writer_;
};

TEST_F(LogToolTest, PrintsTheRecordsOldestFirstOneUtf8LinePerRecord) {
    Writer(path_, kRingLogRecords - 2);
    for (const std::string& text :
         {std::string("Welcome Tolvane"), ToAnsi("M<[홍길동]: 안녕하세요"),
          std::string("M>[me]: line one\r\nline two"), std::string("C<[x]: \x1b[2Jgone\x7F"),
          std::string("last")})
        Write(text);
    const std::string before = testing::ReadFileBytes(path_);

    Tool tool({path_});
    EXPECT_EQ(tool.Finish(), 0);
    EXPECT_EQ(tool.Out(), kStamp + "Welcome Tolvane\n" +             //
                              kStamp + "M<[홍길동]: 안녕하세요\n" +  //
                              kStamp + "M>[me]: line one  line two\n" + kStamp +
                              "C<[x]:  [2Jgone \n" + kStamp + "last\n");
    EXPECT_EQ(tool.Err(), "");
    EXPECT_EQ(testing::ReadFileBytes(path_), before) << "the log was changed";
}

TEST_F(LogToolTest, ExitStatusesAndMessages) {
    const std::string missing = folder_.File("missing.TXT");
    const std::string small = folder_.File("small.TXT");
    const std::string damaged = folder_.File("damaged.TXT");
    WriteFileBytes(small, std::string(1000, ' '));
    Writer(damaged);
    writer_.reset();
    {
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.write("abcdefghij", 10);
    }
    Writer(path_);
    Write("one");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // the beginning of standard output
        std::string err;  // all of standard error
    };
    const std::string notALog = ": not a Tolvane log: ";
    const Case cases[] = {
        {{path_}, 0, kStamp + "one\n", ""},
        {{"--", path_}, 0, kStamp + "one\n", ""},
        {{missing},
         1,
         "",
         "tolvane-log: " + missing + notALog + "cannot open it: No such file or directory\n"},
        {{"-f", missing},
         1,
         "",
         "tolvane-log: " + missing + notALog + "cannot open it: No such file or directory\n"},
        {{small},
         1,
         "",
         "tolvane-log: " + small + notALog + "it has 1000 bytes instead of 12800000\n"},
        {{damaged},
         1,
         "",
         "tolvane-log: " + damaged + notALog +
             "its header holds no record number from 1 to 49999\n"},
        {{"-x", path_}, 2, "", "tolvane-log: unknown option -x (see --help)\n"},
        {{path_, small}, 2, "", "tolvane-log: more than one LOGFILE given (see --help)\n"},
        {{"--help"}, 0, "Usage: tolvane-log [-f] [LOGFILE]\n", ""},
        {{"--version"}, 0, std::string("tolvane-log ") + TOLVANE_VERSION + "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        Tool tool(c.args);
        EXPECT_EQ(tool.Finish(), c.status);
        EXPECT_EQ(tool.Out().substr(0, c.out.size()), c.out);
        EXPECT_EQ(tool.Err(), c.err);
    }
}

TEST_F(LogToolTest, HelpTellsWhichLogIsReadByDefault) {
    Tool tool({"--help"});
    EXPECT_EQ(tool.Finish(), 0);
    for (const char* text : {"-f ", "tolvane", "$XDG_STATE_HOME/Tolvane/LOG.TXT",
                             "~/.local/state/Tolvane/LOG.TXT", "Exit status"})
        EXPECT_NE(tool.Out().find(text), std::string::npos) << text;
}

// A copy of the tool in its own folder finds the log as an installed one would.
TEST_F(LogToolTest, DefaultLogIsBesideAPortableProgramOtherwiseInTheStateFolder) {
    const std::string bin = folder_.File("bin");
    const std::string state = folder_.File("state");
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(state + "/Tolvane");
    const std::string tool = bin + "/tolvane-log";
    std::filesystem::copy_file(TOLVANE_LOG_TOOL, tool);
    const std::map<std::string, std::optional<std::string>> env{{"XDG_STATE_HOME", state}};
    const std::string stateLog = state + "/Tolvane/LOG.TXT";

    {
        Tool run({}, env, tool);
        EXPECT_EQ(run.Finish(), 1);
        EXPECT_EQ(run.Err(),
                  "tolvane-log: " + stateLog +
                      ": not a Tolvane log: cannot open it: No such file or directory\n");
    }
    Writer(stateLog);
    Write("in the state folder");
    {
        Tool run({}, env, tool);
        EXPECT_EQ(run.Finish(), 0);
        EXPECT_EQ(run.Out(), kStamp + "in the state folder\n");
    }
    // `tolvane` beside the tool: a portable copy, the log is in that folder.
    std::ofstream(bin + "/tolvane") << "#!/bin/sh\n";
    std::filesystem::permissions(bin + "/tolvane", std::filesystem::perms::owner_all);
    Writer(bin + "/LOG.TXT");
    Write("beside the program");
    {
        Tool run({}, env, tool);
        EXPECT_EQ(run.Finish(), 0);
        EXPECT_EQ(run.Out(), kStamp + "beside the program\n");
    }
}

// -f while this test writes records across the wrap from 49999 to 1, in
// bursts: some only once the tool has printed every record before them, so
// that a look finds just that burst, others straight after the burst before,
// so that a look may find several or part of one. Each record exactly once,
// in order. Two tools follow at once, one ended by SIGINT, one by SIGTERM,
// each with status 0.
TEST_F(LogToolTest, FollowPrintsEachNewRecordOnceInOrderAcrossTheWrap) {
    Writer(path_, kRingLogRecords - 15);
    Write("seq 0");
    std::string expected = kStamp + "seq 0\n";

    const int signals[] = {SIGINT, SIGTERM};
    std::vector<std::unique_ptr<Tool>> tools;
    for (size_t i = 0; i < std::size(signals); ++i)
        tools.push_back(std::make_unique<Tool>(std::vector<std::string>{"-f", path_}));
    const auto printedSoFar = [&] {
        for (auto& tool : tools) {
            if (!tool->OutputUntil([&](const std::string& out) { return out == expected; })) {
                ADD_FAILURE() << "printed so far:\n" << tool->Out();
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(printedSoFar());
    int seq = 0;
    for (int burst = 0; burst < 8; ++burst) {
        for (int i = 0; i < 1 + burst % 4; ++i) {
            Write("seq " + std::to_string(++seq));
            expected += kStamp + "seq " + std::to_string(seq) + "\n";
        }
        if (burst % 2 == 1) {
            ASSERT_TRUE(printedSoFar());
        }
    }
    ASSERT_GT(seq, 15) << "the records must cross the wrap";
    // Looks that find nothing print nothing: each tool reads enough for two
    // more looks before the last record is written.
    for (auto& tool : tools) {
        const long before = tool->ReadCalls();
        ASSERT_GE(before, 0) << "the read calls of the tool cannot be counted";
        EXPECT_TRUE(Eventually([&] { return tool->ReadCalls() >= before + 2 * 3; }));
    }
    // A record written once all are printed comes from a later look:
    // whatever a look printed twice would stand before it.
    Write("last");
    expected += kStamp + "last\n";
    for (size_t i = 0; i < tools.size(); ++i) {
        SCOPED_TRACE(strsignal(signals[i]));
        Tool& tool = *tools[i];
        EXPECT_TRUE(tool.OutputUntil(
            [&](const std::string& out) { return out.size() >= expected.size(); }));
        tool.Signal(signals[i]);
        EXPECT_EQ(tool.Finish(), 0);
        EXPECT_EQ(tool.Out(), expected);
        EXPECT_EQ(tool.Err(), "");
    }
}

// The tool is stopped while more than the whole ring is written: it says so
// once and goes on with the records now in the file, oldest first.
TEST_F(LogToolTest, FollowSaysWhenTheWriterLappedIt) {
    Writer(path_);
    Write("seq 0");
    Tool tool({"-f", path_});
    ASSERT_TRUE(tool.OutputUntil([](const std::string& out) { return LineCount(out) == 1; }));

    ASSERT_TRUE(tool.Stop());
    constexpr int kWrites = kRingLogRecords + 1;
    for (int seq = 1; seq <= kWrites; ++seq) Write("seq " + std::to_string(seq));
    tool.Signal(SIGCONT);
    const std::string last = kStamp + "seq " + std::to_string(kWrites) + "\n";
    EXPECT_TRUE(tool.OutputUntil([&](const std::string& out) { return out.ends_with(last); }));
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Finish(), 0);

    // The ring keeps the newest 49999 of the 50002 records.
    const std::vector<std::string> lines = SplitLines(tool.Out());
    ASSERT_EQ(lines.size(), 1u + (kRingLogRecords - 1));
    EXPECT_EQ(lines[0], kStamp + "seq 0");
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i], kStamp + "seq " + std::to_string(kWrites - lines.size() + 1 + i))
            << "line " << i;
    }
    EXPECT_EQ(LineCount(tool.Err()), 1u);
    EXPECT_NE(tool.Err().find("went round the whole log"), std::string::npos) << tool.Err();
}

}  // namespace
}  // namespace tolvane
