// LOG.TXT after a crash: a writer process is killed with SIGKILL at various
// moments (while it creates the file, right after it opened it, in the middle
// of a burst of records) and the file it leaves is then opened as the next
// start of the program would open it. A header that is valid must come with
// whole records before it, in the order they were written; an invalid header
// is only acceptable when the kill cut the creation of the file short, and
// the next open then makes the file anew.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "core_test_support.h"
#include "core/ringlog.h"

namespace tolvane {
namespace {

using testing::FakeClock;
using testing::Hex;
using testing::ReadFileBytes;
using testing::TempFolder;

constexpr size_t kRecordBytes = kRingLogRecordBytes;
constexpr size_t kFileBytes = static_cast<size_t>(kRingLogRecords) * kRecordBytes;
// A writer stops after this many records, so that all rounds together stay
// below one turn of the ring: every record before the header is then one of
// the numbered ones, oldest first.
constexpr int kMaxWritesPerRound = 4000;

// A text that fills the whole text field and names its record at both
// ends, so that a record made of parts of two writes shows.
std::string RecordText(int round, int seq) {
    char head[32], tail[32];
    std::snprintf(head, sizeof head, "round %02d record %06d ", round, seq);
    std::snprintf(tail, sizeof tail, " record %06d round %02d", seq, round);
    std::string text = head;
    text.append(kRingLogTextBytes - text.size() - std::strlen(tail), '.');
    return text + tail;
}

// A record as it lies on disk, built by hand: 14 bytes of time stamp (or
// header), TAB, the text padded with blanks to byte 253, CR LF.
std::string Record(const std::string& first14, const std::string& text = "") {
    std::string r = first14 + "\t" + text;
    r.resize(254, ' ');
    return r + "\r\n";
}
const std::string kTemplate = Record(std::string(14, ' '));

const std::string& FreshFile() {
    static const std::string file = [] {
        std::string f = Record("         1    ");
        f.reserve(kFileBytes);
        for (int r = 1; r < kRingLogRecords; ++r) f += kTemplate;
        return f;
    }();
    return file;
}

// The header's number as the writer prints it ("%10d"), or 0 when the
// header is missing, not a number or out of range.
int HeaderNumber(const std::string& file) {
    if (file.size() < 10) return 0;
    size_t i = 0;
    while (i < 10 && file[i] == ' ') ++i;
    if (i == 10) return 0;
    int value = 0;
    for (; i < 10; ++i) {
        if (file[i] < '0' || file[i] > '9') return 0;
        value = value * 10 + (file[i] - '0');
    }
    return value >= 1 && value < kRingLogRecords ? value : 0;
}

bool IsTimeStamp(const std::string& s) {
    static constexpr char kShape[] = "99-99 99:99:99";
    if (s.size() != 14) return false;
    for (size_t i = 0; i < 14; ++i) {
        bool ok = kShape[i] == '9' ? (s[i] >= '0' && s[i] <= '9') : s[i] == kShape[i];
        if (!ok) return false;
    }
    return true;
}

// The (round, seq) of a whole numbered record, or {-1, -1} when the record
// is not one.
std::pair<int, int> NumberedRecord(const std::string& record) {
    if (record.size() != kRecordBytes || record[14] != '\t' || record.substr(254) != "\r\n" ||
        !IsTimeStamp(record.substr(0, 14)))
        return {-1, -1};
    std::string text = record.substr(15, 239);
    text.erase(text.find_last_not_of(' ') + 1);
    int round = -1, seq = -1;
    if (std::sscanf(text.c_str(), "round %d record %d", &round, &seq) != 2 ||
        text != RecordText(round, seq))
        return {-1, -1};
    return {round, seq};
}

// The first fault of a file whose header reads `next`, or "" when every
// record before the header is a whole numbered record, each later than the
// one before it, the record at the header is a template or the newest
// record (written, header not yet advanced), and all records after it are
// templates.
std::string FirstFault(const std::string& file, int next) {
    std::pair<int, int> last{0, 0};
    for (int r = 1; r < kRingLogRecords; ++r) {
        std::string record = file.substr(static_cast<size_t>(r) * kRecordBytes, kRecordBytes);
        std::string where = "record " + std::to_string(r) + " (header " + std::to_string(next) +
                            "): " + Hex(record);
        if (r > next || (r == next && record == kTemplate)) {
            if (record != kTemplate) return where + " should be a template";
            continue;
        }
        std::pair<int, int> key = NumberedRecord(record);
        if (key.first < 0) return where + " is not a whole numbered record";
        if (key <= last) return where + " is not later than the record before it";
        last = key;
    }
    return "";
}

// A forked process that writes numbered records into the log until it is
// killed. It says through a pipe when its open (and a creation) finished.
class Writer {
public:
    Writer(const std::string& path, int round) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            Run(path, round, fds[1]);
        }
        close(fds[1]);
        readyFd_ = fds[0];
        if (pid_ < 0) throw std::runtime_error("fork failed");
    }
    ~Writer() {
        Kill();
        close(readyFd_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // True once the writer has said that the file is open; waits at most
    // `timeoutMs` for it.
    bool Opened(int timeoutMs) {
        if (opened_) return true;
        pollfd p{readyFd_, POLLIN, 0};
        char byte = 0;
        opened_ = poll(&p, 1, timeoutMs) == 1 && read(readyFd_, &byte, 1) == 1;
        return opened_;
    }

    // SIGKILL, reaped; returns the wait status.
    int Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return status_;
    }

private:
    [[noreturn]] static void Run(const std::string& path, int round, int readyFd) {
        SystemClock clock;
        RingLog log(clock);
        if (!log.RingLogOpen(path, kRingLogRecords)) _exit(2);
        const char byte = 'R';
        if (write(readyFd, &byte, 1) != 1) _exit(3);
        for (int seq = 1; seq <= kMaxWritesPerRound; ++seq)
            if (!log.RingLogWrite(RecordText(round, seq))) _exit(4);
        for (;;) pause();
    }

    pid_t pid_ = -1;
    int readyFd_ = -1;
    int status_ = 0;
    bool opened_ = false;
};

enum class Start { kNoFile, kSpoiledHeader, kExisting };
enum class KillAt {
    kAtOnce,          // straight after the fork, perhaps before the open
    kDuringCreation,  // while the file is being made
    kAfterOpen,       // as soon as the writer says the file is open
    kWhileWriting,    // some time after the first record has gone in
};

struct Round {
    const char* what;
    Start start;
    KillAt killAt;
    int delayMicros;     // after the first record, for kWhileWriting
    int createdPercent;  // of the file on disk, for kDuringCreation
};

// Kills the writer once at least `percent` of the new file is on disk, or as
// soon as the writer has opened it when creation was too quick to catch.
void KillDuringCreation(Writer& writer, const std::string& path, int percent) {
    const size_t cutAt = std::max<size_t>(1, kFileBytes / 100 * static_cast<size_t>(percent));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) >= cutAt &&
            static_cast<size_t>(st.st_size) < kFileBytes)
            break;
        if (writer.Opened(0) || std::chrono::steady_clock::now() > deadline) break;
    }
    writer.Kill();
}

// The header's number straight from the file, without opening a log.
int HeaderNumberOnDisk(const std::string& path) {
    char header[10];
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = pread(fd, header, sizeof header, 0);
    close(fd);
    return n == 10 ? HeaderNumber(std::string(header, 10)) : 0;
}

// Waits until the writer has advanced the header past `from`.
bool WaitForARecord(const std::string& path, int from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (HeaderNumberOnDisk(path) == from)
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

void SpoilHeader(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "  spoiled ", 10, 0), 10);
    close(fd);
}

TEST(RingLogCrashTest, AKilledWriterLeavesAFileTheNextStartAccepts) {
    const Round rounds[] = {
        {"killed while it creates a new file", Start::kNoFile, KillAt::kDuringCreation, 0, 1},
        {"killed right after the open", Start::kExisting, KillAt::kAfterOpen, 0, 0},
        {"killed 0.2 ms after its first record", Start::kExisting, KillAt::kWhileWriting, 200, 0},
        {"killed at once, perhaps before the open", Start::kExisting, KillAt::kAtOnce, 0, 0},
        {"killed 1 ms after its first record", Start::kExisting, KillAt::kWhileWriting, 1000, 0},
        {"killed while it makes a spoiled file anew", Start::kSpoiledHeader,
         KillAt::kDuringCreation, 0, 50},
        {"killed 0.5 ms after its first record", Start::kExisting, KillAt::kWhileWriting, 500, 0},
        {"killed 3 ms after its first record", Start::kExisting, KillAt::kWhileWriting, 3000, 0},
        {"killed late in the creation of a new file", Start::kNoFile, KillAt::kDuringCreation, 0,
         90},
        {"killed 2 ms after its first record", Start::kExisting, KillAt::kWhileWriting, 2000, 0},
        {"killed 5 ms after its first record", Start::kExisting, KillAt::kWhileWriting, 5000, 0},
    };
    static_assert(std::size(rounds) * kMaxWritesPerRound < kRingLogRecords - 1);

    TempFolder folder;
    const std::string path = folder.File("LOG.TXT");
    FakeClock clock;
    std::string before;  // the file as the previous round left it
    int creationsCut = 0;
    int creationKills = 0;

    for (int round = 0; round < static_cast<int>(std::size(rounds)); ++round) {
        const Round& r = rounds[round];
        SCOPED_TRACE(r.what);
        if (r.start == Start::kNoFile) std::remove(path.c_str());
        if (r.start == Start::kSpoiledHeader) {
            ASSERT_NO_FATAL_FAILURE(SpoilHeader(path));
        }

        Writer writer(path, round);
        if (r.killAt == KillAt::kDuringCreation) {
            ++creationKills;
            KillDuringCreation(writer, path, r.createdPercent);
        } else if (r.killAt != KillAt::kAtOnce) {
            ASSERT_TRUE(writer.Opened(10000)) << "the writer could not open " << path;
        }
        if (r.killAt == KillAt::kWhileWriting) {
            ASSERT_TRUE(WaitForARecord(path, HeaderNumber(before))) << "the writer wrote nothing";
            std::this_thread::sleep_for(std::chrono::microseconds(r.delayMicros));
        }
        int status = writer.Kill();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer ended by itself, wait status " << status;
        const bool opened = writer.Opened(0);

        std::string file = ReadFileBytes(path);
        const int next = HeaderNumber(file);
        if (next == 0) {
            // Only a creation that was cut short may leave a header that is
            // not valid; the next start then makes the file anew.
            ASSERT_TRUE(r.start != Start::kExisting && !opened)
                << "header " << Hex(file.substr(0, 10)) << " after a kill that followed "
                << (opened ? "a finished open" : "the open of a valid file");
            ++creationsCut;
            RingLog nextStart(clock);
            ASSERT_TRUE(nextStart.RingLogOpen(path, kRingLogRecords));
            EXPECT_TRUE(ReadFileBytes(path) == FreshFile()) << "the file was not made anew";
            before = FreshFile();
            continue;
        }

        ASSERT_EQ(file.size(), kFileBytes) << "a valid header on a file of the wrong size";
        EXPECT_EQ(file.substr(0, 256), Record(file.substr(0, 10) + "    "));
        EXPECT_EQ(FirstFault(file, next), "");
        if (r.start == Start::kExisting) {
            // What earlier rounds recorded is still there, untouched.
            const int beforeNext = HeaderNumber(before);
            if (r.killAt == KillAt::kWhileWriting) {
                ASSERT_GT(next, beforeNext);
            } else {
                ASSERT_GE(next, beforeNext);
            }
            EXPECT_TRUE(file.compare(kRecordBytes, (beforeNext - 1) * kRecordBytes, before,
                                     kRecordBytes, (beforeNext - 1) * kRecordBytes) == 0)
                << "records of earlier rounds changed";
        }

        // The next start keeps the file as it is and goes on at its header.
        {
            RingLog nextStart(clock);
            ASSERT_TRUE(nextStart.RingLogOpen(path, kRingLogRecords));
            int index = 0;
            EXPECT_TRUE(nextStart.RingLogReadIndex(index));
            EXPECT_EQ(index, next);
        }
        EXPECT_TRUE(ReadFileBytes(path) == file) << "opening a valid file changed it";
        before = std::move(file);
    }
    // How often the kill really landed inside a creation depends on timing;
    // it is reported, not asserted.
    std::printf("creations cut short by the kill: %d of %d; records left at the end: %d\n",
                creationsCut, creationKills, HeaderNumber(before) - 1);
    ::testing::Test::RecordProperty("creations_cut_short", creationsCut);
}

}  // namespace
}  // namespace tolvane
