// An existing LOG.TXT of any content and size: RingLog opens it (or makes it
// anew), writes a few records, and the file must then be a well-formed log:
// exactly the bytes that a model of the format predicts, and a header the
// next start accepts.
//
// A real LOG.TXT is 12.8 MB, far too big for a seed, so the input describes
// the file compactly and the target expands it. The record count is chosen
// too (the format does not depend on it), which keeps most runs small and
// still reaches the 1024-record slabs of a fresh file.
//
// Input layout:
//   byte 0   the record count (see RecordCount)
//   byte 1   bits 0-1: what is on disk before: 0 a log of the full size
//            built from the description below, 1 the same cut or grown by a
//            delta, 2 the rest of the input is the whole file, 3 no file;
//            bits 2-3: the number of records written, less one
//   texts    per record written: a length byte and that many bytes of text
//   mode 0/1 a header byte: bit 0 set: the next 10 bytes are the header as
//            they are; clear: the next four bytes give a number, taken
//            modulo (records + 2) and written "%10d"
//            two bytes: the delta of mode 1 (signed, little-endian)
//            a byte: how many records to plant (low three bits), each: two
//            bytes of record number, an offset in the record, a length byte
//            and that many bytes
//
// Page faults are slow on small virtual machines and a full-size log is
// megabytes, so the buffers live for the whole process and keep their memory.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ringlog.h"
#include "fuzz_support.h"

namespace tolvane::fuzz {
namespace {

// Mostly small logs, which are fast; now and then counts around the
// 1024-record slabs that a fresh file is written in, and the real size.
constexpr std::array<int, 8> kSmallCounts = {2, 3, 4, 5, 7, 16, 17, 100};
constexpr std::array<int, 16> kLargeCounts = {255,  256,  257,  511,  512,  513,  1023, 1024,
                                              1025, 2047, 2048, 2049, 3000, 4096, 4097, 50000};

int RecordCount(uint8_t choice) {
    return choice < 192 ? kSmallCounts[choice % 8] : kLargeCounts[choice % 16];
}

// FormatTimeStamp of kSomeLocalTime, written out so that the stamp is judged too.
constexpr std::string_view kStamp = "12-14 09:05:03";

// `records` never-written records: blanks, TAB at 14, CR LF at 254.
void FillWithTemplates(std::string& file, int records) {
    file.assign(size_t(records) * kRingLogRecordBytes, ' ');
    for (size_t at = 0; at < file.size(); at += kRingLogRecordBytes) {
        file[at + 14] = '\t';
        file[at + 254] = '\r';
        file[at + 255] = '\n';
    }
}

std::string HeaderText(long long number) {
    char out[32];
    std::snprintf(out, sizeof out, "%10lld", number);
    return out;
}

// The header as the next start reads it: blanks (any white space), an
// optional sign, decimal digits; anything after them is not looked at. The
// number must name an event record, 1 to records - 1.
bool ReadHeader(std::string_view file, int records, int& index) {
    if (file.size() < 10) return false;
    std::string_view h = file.substr(0, 10);
    size_t i = 0;
    while (i < h.size() && (h[i] == ' ' || (h[i] >= '\t' && h[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < h.size() && (h[i] == '+' || h[i] == '-')) negative = h[i++] == '-';
    long long value = 0;
    size_t digits = 0;
    while (i < h.size() && h[i] >= '0' && h[i] <= '9') {
        value = value * 10 + (h[i++] - '0');  // ten digits at most: no overflow
        ++digits;
    }
    if (digits == 0 || negative || value < 1 || value >= records) return false;
    index = static_cast<int>(value);
    return true;
}

void Place(std::string& file, size_t offset, std::string_view bytes) {
    if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
    file.replace(offset, bytes.size(), bytes);
}

void ReadWholeFile(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "cannot open " + path);
    off_t size = lseek(fd, 0, SEEK_END);
    out.resize(size_t(size));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = pread(fd, out.data() + done, out.size() - done, off_t(done));
        FUZZ_CHECK(n > 0, "cannot read " + path);
        done += size_t(n);
    }
    close(fd);
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0, "cannot create " + path);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        FUZZ_CHECK(n > 0, "cannot write " + path);
        done += size_t(n);
    }
    close(fd);
}

// The file before opening, from the description in the input.
void DescribedFile(ByteReader& in, int records, bool resized, std::string& file) {
    FillWithTemplates(file, records);
    uint8_t headerForm = in.Byte();
    std::string header =
        (headerForm & 1) ? std::string(in.Bytes(10)) : HeaderText(in.U32() % uint32_t(records + 2));
    Place(file, 0, header);

    auto delta = static_cast<int16_t>(in.U16());
    int planted = in.Byte() & 7;
    for (int i = 0; i < planted; ++i) {
        size_t number = in.U16() % records;
        size_t offset = in.Byte();
        std::string_view bytes = in.Bytes(in.Byte());
        size_t at = number * kRingLogRecordBytes + offset;
        // Planted bytes stay inside the file's full size.
        if (at < file.size()) Place(file, at, bytes.substr(0, file.size() - at));
    }
    if (resized) file.resize(size_t(std::max<long long>(0, (long long)file.size() + delta)), '\0');
}

struct Process {
    std::string folder = MakeScratchFolder("tolvane-fuzz-ringlog");
    std::string path = folder + "/LOG.TXT";
    ~Process() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tolvane;
    using namespace tolvane::fuzz;
    static Process process;
    static FixedClock clock(kSomeLocalTime);

    // Kept for the whole process, with their memory (see above).
    static std::string before;
    static std::string expected;
    static std::string after;

    ByteReader in(data, size);
    const int records = RecordCount(in.Byte());
    uint8_t setup = in.Byte();
    const int onDisk = setup & 3;
    std::vector<std::string> texts(((setup >> 2) & 3) + 1);
    for (auto& text : texts) text = in.Bytes(in.Byte());

    bool exists = onDisk != 3;
    before.clear();
    if (onDisk == 2)
        before = in.Rest();
    else if (exists)
        DescribedFile(in, records, onDisk == 1, before);
    std::remove(process.path.c_str());
    if (exists) WriteWholeFile(process.path, before);

    // The model: a file with a valid header is kept as it is, anything else
    // is replaced by a fresh log of template records whose header is 1.
    int index = 0;
    if (exists && ReadHeader(before, records, index)) {
        expected = before;
    } else {
        FillWithTemplates(expected, records);
        index = 1;
        Place(expected, 0, HeaderText(1));
    }
    // Each record is written at the header's number, which then advances
    // and wraps from the last record to 1.
    std::string record;
    for (const std::string& text : texts) {
        FillWithTemplates(record, 1);
        record.replace(0, kStamp.size(), kStamp);
        size_t n = std::min<size_t>(text.size(), kRingLogTextBytes);
        record.replace(15, n, text.substr(0, n));
        Place(expected, size_t(index) * kRingLogRecordBytes, record);
        index = index + 1 >= records ? 1 : index + 1;
        Place(expected, 0, HeaderText(index));
    }

    {
        RingLog log(clock);
        FUZZ_CHECK(log.RingLogOpen(process.path, records), "open failed");
        for (const std::string& text : texts) FUZZ_CHECK(log.RingLogWrite(text), "write failed");
    }
    ReadWholeFile(process.path, after);
    FUZZ_CHECK(
        after.size() == expected.size(),
        "size " + std::to_string(after.size()) + ", expected " + std::to_string(expected.size()));
    if (after != expected) {
        size_t at = 0;
        while (after[at] == expected[at]) ++at;
        FUZZ_CHECK(after == expected, "first difference at byte " + std::to_string(at));
    }

    // The next start accepts the file and goes on where this one stopped.
    RingLog next(clock);
    FUZZ_CHECK(next.RingLogOpen(process.path, records), "reopen failed");
    int nextIndex = 0;
    FUZZ_CHECK(next.RingLogReadIndex(nextIndex) && nextIndex == index,
               "reopened at " + std::to_string(nextIndex) + ", expected " + std::to_string(index));
    return 0;
}
