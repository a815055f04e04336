#pragma once
// LOG.TXT: a file of fixed size, overwritten in a circle, that reads as a
// text file of 50000 lines. Layout (every offset in bytes):
//
//   record r at offset r*256, 256 bytes:
//     0-13     time stamp "mm-dd hh:nn:ss"
//              (record 0: the next record number as "%10d", then 4 blanks)
//     14       TAB
//     15-253   event text in CP949, at most 239 bytes, padded with blanks
//     254-255  CR LF
//
// Record 0 is the header; records 1..49999 hold events and wrap from 49999
// to 1. A record is written with one positioned write and the header is
// advanced only after it, straight to the kernel: a process that dies at any
// moment leaves a file whose header the next start accepts.

#include <string>
#include <string_view>

#include "core/clock.h"

namespace tolvane {

constexpr int kRingLogRecords = 50000;
constexpr int kRingLogRecordBytes = 256;
constexpr int kRingLogTextBytes = 239;

class RingLog {
public:
    explicit RingLog(const Clock& clock) : clock_(clock) {}
    ~RingLog();
    RingLog(const RingLog&) = delete;
    RingLog& operator=(const RingLog&) = delete;

    // Opens the file when its header is valid, otherwise creates it anew with
    // template records. False when a file is already open or none could be
    // opened or created.
    bool RingLogOpen(const std::string& path, int records);
    // Writes one record with the current time stamp at the header's number
    // and advances the header. `ansiText` is CP949; it is cut to 239 bytes.
    bool RingLogWrite(std::string_view ansiText);
    bool RingLogReadIndex(int& index) const;
    bool RingLogWriteIndex(int index);

    bool IsOpen() const { return fd_ >= 0; }

private:
    bool ValidIndex(int index) const { return index >= 1 && index < records_; }
    bool Create(const std::string& path);

    const Clock& clock_;
    int fd_ = -1;
    int records_ = kRingLogRecords;
    std::string path_;
};

// The 256 bytes of a record never written: blanks, TAB at 14, CR LF at 254.
std::string RingLogTemplateRecord();

// The record number a header holds (record 0, or at least its first 10
// bytes), when it is a valid one for a file of `records` records: 1 ..
// records-1. The writer and the readers of the file judge a header alike.
bool ParseRingLogHeader(std::string_view header, int records, int& index);

}  // namespace tolvane
