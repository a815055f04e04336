#pragma once
// Small helpers shared by the core tests: a clock the test sets, a temporary
// folder that removes itself, and byte-level helpers for datagrams and files.

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/checksum.h"
#include "core/clock.h"

namespace tolvane::testing {

// Local wall-clock milliseconds for a calendar date; LocalMillis carries no
// zone, so the UTC conversion of timegm is exactly what is wanted.
inline LocalMillis LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<LocalMillis>(timegm(&t)) * 1000;
}

class FakeClock final : public Clock {
public:
    explicit FakeClock(LocalMillis now = LocalTime(2024, 12, 14, 9, 5, 3)) : now_(now) {}
    LocalMillis Now() const override { return now_; }
    void Set(LocalMillis now) { now_ = now; }
    void Advance(LocalMillis ms) { now_ += ms; }

private:
    LocalMillis now_;
};

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object goes.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX");
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string File(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// "52 45 51" -> the three bytes.
inline std::string Bytes(std::string_view hex) {
    std::string out;
    std::istringstream in{std::string(hex)};
    unsigned value = 0;
    while (in >> std::hex >> value) out.push_back(static_cast<char>(value));
    return out;
}

// The three bytes -> "52 45 51", for readable failure messages.
inline std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

// Already encoded text -> a datagram with a correct suffix.
inline std::string WithChecksum(std::string encoded) {
    AppendChecksum(encoded);
    return encoded;
}

}  // namespace tolvane::testing
