#include "core/ringlogreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/codepage.h"
#include "core/modulepath.h"

namespace tolvane {
namespace {

constexpr size_t kRecordBytes = kRingLogRecordBytes;

size_t OffsetOf(int record) { return static_cast<size_t>(record) * kRecordBytes; }

// The record's bytes before the CR LF without the blank padding, decoded.
std::string DecodeRecord(std::string_view record) {
    std::string_view body = record.substr(0, kRecordBytes - 2);
    size_t last = body.find_last_not_of(' ');
    return FromAnsi(body.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

}  // namespace

RingLogReader::RingLogReader(int records) : records_(records), template_(RingLogTemplateRecord()) {}

RingLogReader::~RingLogReader() {
    if (fd_ >= 0) close(fd_);
}

bool RingLogReader::Fail(std::string problem) {
    problem_ = std::move(problem);
    return false;
}

bool RingLogReader::Open(const std::string& path) {
    if (fd_ >= 0) close(fd_);
    // Read-only and no lock: the program keeps its own descriptor for
    // writing. O_NONBLOCK only keeps a FIFO from stalling the open.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return Fail(std::string("cannot open it: ") + std::strerror(errno));
    struct stat info {};
    if (fstat(fd_, &info) != 0) return Fail(std::string("cannot read it: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return Fail("not a regular file");
    const size_t expected = OffsetOf(records_);
    if (static_cast<size_t>(info.st_size) != expected)
        return Fail("it has " + std::to_string(info.st_size) + " bytes instead of " +
                    std::to_string(expected));
    int next = 0;
    if (!ReadHeader(next)) return false;
    cursor_ = next;
    guard_.clear();
    return true;
}

bool RingLogReader::ReadBytes(int64_t offset, size_t size, std::string& out) {
    out.resize(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(std::string("cannot read it: ") + std::strerror(errno));
        if (n == 0) return Fail("it became shorter than a log");
        done += static_cast<size_t>(n);
    }
    return true;
}

bool RingLogReader::ReadHeader(int& next) {
    // The writer rewrites the header in place while it is read; two reads
    // that agree cannot be a mix of an old and a new number.
    std::string header, again;
    if (!ReadBytes(0, kRecordBytes, header)) return false;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!ReadBytes(0, kRecordBytes, again)) return false;
        if (again == header) break;
        header.swap(again);
    }
    if (!ParseRingLogHeader(header, records_, next))
        return Fail("its header holds no record number from 1 to " + std::to_string(Slots()));
    return true;
}

bool RingLogReader::ReadRecords(int first, int count, std::string& out) {
    out.clear();
    if (count <= 0) return true;
    // At most two runs: up to the last record, then on from record 1.
    const int head = std::min(count, Slots() - first + 1);
    std::string part;
    if (!ReadBytes(static_cast<int64_t>(OffsetOf(first)), OffsetOf(head), out)) return false;
    if (head == count) return true;
    if (!ReadBytes(static_cast<int64_t>(OffsetOf(1)), OffsetOf(count - head), part)) return false;
    out += part;
    return true;
}

std::vector<RingLogLine> RingLogReader::LinesOf(const std::string& raw, size_t offset, int first,
                                                int count) const {
    std::vector<RingLogLine> lines;
    int record = first;
    for (int i = 0; i < count; ++i, record = After(record)) {
        std::string_view bytes(raw.data() + offset + OffsetOf(i), kRecordBytes);
        if (bytes == template_) continue;  // never written
        if (record == shownOldest_ && bytes == shownOldestBytes_) continue;
        lines.push_back({record, DecodeRecord(bytes)});
    }
    return lines;
}

std::optional<std::vector<RingLogLine>> RingLogReader::ReadAll() {
    int first = 0, now = 0;
    std::string all;
    if (!ReadHeader(first) || !ReadRecords(first, Slots(), all) || !ReadHeader(now))
        return std::nullopt;
    // The records from `first` up to the header's number now were written
    // while the file was read: each may hold its old or its new bytes. They
    // are left to ReadNew; their old records are gone from the file anyway.
    const int changed = (now - first + Slots()) % Slots();
    shownOldest_ = 0;
    std::vector<RingLogLine> lines = LinesOf(all, OffsetOf(changed), now, Slots() - changed);
    cursor_ = first;
    guard_ = all.substr(OffsetOf(Slots() - 1), kRecordBytes);
    shownOldest_ = now;
    shownOldestBytes_ = all.substr(OffsetOf(changed), kRecordBytes);
    return lines;
}

std::optional<RingLogNews> RingLogReader::ReadNew() {
    if (guard_.empty()) {
        // Nothing read yet: everything in the file is new.
        auto all = ReadAll();
        if (!all) return std::nullopt;
        return RingLogNews{std::move(*all), false};
    }
    int now = 0;
    std::string fresh, guard;
    if (!ReadHeader(now)) return std::nullopt;
    const int count = (now - cursor_ + Slots()) % Slots();
    // The guard is read after the records: the writer reaches the guard
    // before it reaches the record at the cursor again, so an unchanged guard
    // means that none of the records just read were overwritten meanwhile.
    if (!ReadRecords(cursor_, count, fresh) || !ReadRecords(Before(cursor_), 1, guard))
        return std::nullopt;
    if (guard != guard_) {
        auto all = ReadAll();
        if (!all) return std::nullopt;
        return RingLogNews{std::move(*all), true};
    }
    RingLogNews news{LinesOf(fresh, 0, cursor_, count), false};
    if (count > (shownOldest_ - cursor_ + Slots()) % Slots()) shownOldest_ = 0;  // passed it
    if (count > 0) {
        guard_ = fresh.substr(OffsetOf(count - 1), kRecordBytes);
        cursor_ = now;
    }
    return news;
}

std::string DefaultRingLogPath(const std::string& toolFolder) {
    // Beside a tolvane that runs portable; otherwise where an installed one
    // keeps its log.
    if (!toolFolder.empty()) {
        const std::string folder = toolFolder.back() == '/' ? toolFolder : toolFolder + "/";
        if (access((folder + "tolvane").c_str(), X_OK) == 0) return LogFilePathFor(toolFolder);
    }
    return StateFolderPath() + "/LOG.TXT";
}

}  // namespace tolvane
