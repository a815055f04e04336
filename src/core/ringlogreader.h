#pragma once
// Reading LOG.TXT from outside the program that writes it: every record
// oldest first, then the records written since the last look. The file is
// opened read-only, without a lock, and never written: the program goes on
// writing while it is read.
//
// The header holds the number of the record the writer fills next, so the
// oldest record is the one at that number (once the ring has wrapped) and
// the newest the one before it. Records never written are templates (see
// RingLogTemplateRecord) and are skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ringlog.h"

namespace tolvane {

// One written record.
struct RingLogLine {
    int record = 0;    // its number in the file, 1 .. records-1
    std::string text;  // UTF-8: the time stamp as written, TAB, the event text;
                       // the blank padding and the CR LF removed
    bool operator==(const RingLogLine&) const = default;
};

// What the writer added since the last look.
struct RingLogNews {
    std::vector<RingLogLine> lines;  // oldest first
    // The writer went round the whole ring since the last look, so records
    // may have been overwritten unread; `lines` is then every record now in
    // the file, oldest first.
    bool lapped = false;
};

class RingLogReader {
public:
    // `records` counts the header too, as RingLog::RingLogOpen does.
    explicit RingLogReader(int records = kRingLogRecords);
    ~RingLogReader();
    RingLogReader(const RingLogReader&) = delete;
    RingLogReader& operator=(const RingLogReader&) = delete;

    // Opens the file read-only and checks that it is a log: a regular file
    // of exactly records*256 bytes whose header the writer would accept.
    // Otherwise false, and Problem() says why.
    bool Open(const std::string& path);

    // Every written record, oldest first. The next ReadNew starts after the
    // newest of them. Empty when the file can no longer be read as a log
    // (Problem() says why).
    std::optional<std::vector<RingLogLine>> ReadAll();

    // The records written since ReadAll or the last ReadNew, each once, in
    // the order they were written, also across the wrap from the last
    // record to record 1. Empty as ReadAll.
    std::optional<RingLogNews> ReadNew();

    // Why the last Open, ReadAll or ReadNew failed, in a few words.
    const std::string& Problem() const { return problem_; }

private:
    int Slots() const { return records_ - 1; }
    int After(int record) const { return record == Slots() ? 1 : record + 1; }
    int Before(int record) const { return record == 1 ? Slots() : record - 1; }
    bool Fail(std::string problem);
    bool ReadBytes(int64_t offset, size_t size, std::string& out);
    bool ReadHeader(int& next);
    bool ReadRecords(int first, int count, std::string& out);
    // The lines of `count` raw records that begin with record `first`.
    std::vector<RingLogLine> LinesOf(const std::string& raw, size_t offset, int first,
                                     int count) const;

    const int records_;
    const std::string template_;
    int fd_ = -1;
    std::string problem_;
    // The record ReadNew reads first, and the bytes of the one before it as
    // they were when it was read: the writer changes that record only after
    // it has gone round the whole ring.
    int cursor_ = 1;
    std::string guard_;
    // The record at the header's number is the oldest one, unless the writer
    // has just filled it and not yet advanced the header. ReadAll shows it as
    // the oldest; ReadNew skips it once if it still holds the same bytes.
    int shownOldest_ = 0;
    std::string shownOldestBytes_;
};

// The LOG.TXT of the program installed together with a tool that lives in
// `toolFolder`: LOG.TXT in that folder when the program `tolvane` lies
// beside the tool and the user may write to the folder (a portable copy);
// otherwise $XDG_STATE_HOME/Tolvane/LOG.TXT, with ~/.local/state when
// XDG_STATE_HOME is unset or not an absolute path.
std::string DefaultRingLogPath(const std::string& toolFolder);

}  // namespace tolvane
