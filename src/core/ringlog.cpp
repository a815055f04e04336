/*
 * Keeps an event log in a file of fixed size. RingLogOpen keeps an existing file only when its
 * header parses; otherwise Create truncates it, fills every record with the template and writes
 * header number 1. RingLogWrite reads the next record number from the header on each call, writes
 * the stamped record there, then advances the header, so the file alone holds the position.
 */
#include "core/ringlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolvane {
namespace {

constexpr int kHeaderBytes = 10;

// Repeats pwrite until every byte is out, since one call may write only part; each pass advances
// the buffer and the file offset together.
bool WriteAll(int fd, const char* data, size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace

std::string RingLogTemplateRecord() {
    std::string r(kRingLogRecordBytes, ' ');
    r[14] = '\t';
    r[254] = '\r';
    r[255] = '\n';
    return r;
}

RingLog::~RingLog() {
    if (fd_ >= 0) close(fd_);
}

bool RingLog::RingLogOpen(const std::string& path, int records) {
    if (fd_ >= 0) return false;
    records_ = records;
    path_ = path;

    // Any header that is not a number from 1 to records-1 falls through to Create, which truncates
    // the file.
    if (access(path.c_str(), F_OK) == 0) {
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ >= 0) {
            int index = 0;
            if (RingLogReadIndex(index)) return true;
            close(fd_);
            fd_ = -1;
        }
    }
    return Create(path);
}

bool RingLog::Create(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;

    // Write the template records in large slabs; the header goes last, so a
    // file cut short by a crash has a blank header and is made anew next time.
    const std::string record = RingLogTemplateRecord();
    constexpr int kSlabRecords = 1024;
    std::string slab;
    slab.reserve(static_cast<size_t>(kSlabRecords) * kRingLogRecordBytes);
    for (int i = 0; i < kSlabRecords; ++i) slab += record;
    // With 50000 records this is 48 full slabs of 1024 records and a last one of 848, each written
    // at its own offset.
    for (int r = 0; r < records_; r += kSlabRecords) {
        int count = std::min(kSlabRecords, records_ - r);
        WriteAll(fd_, slab.data(), static_cast<size_t>(count) * kRingLogRecordBytes,
                 static_cast<off_t>(r) * kRingLogRecordBytes);
    }
    RingLogWriteIndex(1);
    return true;
}

bool ParseRingLogHeader(std::string_view header, int records, int& index) {
    if (header.size() < kHeaderBytes) return false;
    char text[kHeaderBytes + 1] = {};
    std::memcpy(text, header.data(), kHeaderBytes);
    // A decimal number with leading blanks allowed; what follows it is not
    // looked at (a header of "%10d" never has anything there).
    const char* p = text;
    while (*p == ' ') ++p;
    char* end = nullptr;
    long value = std::strtol(p, &end, 10);
    if (end == p) return false;  // no number at all: blanks or letters
    if (value < 1 || value >= records) return false;
    index = static_cast<int>(value);
    return true;
}

bool RingLog::RingLogReadIndex(int& index) const {
    if (fd_ < 0) return false;
    char header[kHeaderBytes];
    if (pread(fd_, header, kHeaderBytes, 0) != kHeaderBytes) return false;
    return ParseRingLogHeader({header, kHeaderBytes}, records_, index);
}

bool RingLog::RingLogWriteIndex(int index) {
    if (fd_ < 0) return false;
    char header[32];
    // Only the first 10 bytes go out, so bytes 10-13 of record 0 keep the template's blanks; for
    // example, 7 becomes nine blanks and "7".
    std::snprintf(header, sizeof header, "%10d", index);
    WriteAll(fd_, header, kHeaderBytes, 0);
    return ValidIndex(index);
}

bool RingLog::RingLogWrite(std::string_view ansiText) {
    if (fd_ < 0) return false;
    std::string record = RingLogTemplateRecord();
    std::string stamp = FormatTimeStamp(clock_.Now());
    // The stamp fills bytes 0-13 and the text starts at 15, after the TAB the template already
    // holds; text longer than 239 bytes is cut.
    std::memcpy(record.data(), stamp.data(), std::min<size_t>(14, stamp.size()));
    size_t n = std::min<size_t>(ansiText.size(), kRingLogTextBytes);
    std::memcpy(record.data() + 15, ansiText.data(), n);

    int index = 0;
    // The position comes from the header on every write, so nothing held in memory can disagree
    // with the file.
    if (!RingLogReadIndex(index)) return false;
    if (!WriteAll(fd_, record.data(), record.size(),
                  static_cast<off_t>(index) * kRingLogRecordBytes))
        return false;
    int next = index + 1;
    // Wraps past the last record to 1, never to 0: with 50000 records, index 49999 gives 50000,
    // which becomes 1.
    if (next < 1 || next >= records_) next = 1;
    RingLogWriteIndex(next);
    return true;
}

}  // namespace tolvane
