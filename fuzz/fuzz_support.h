#pragma once
// Helpers shared by the libFuzzer targets: a reader that takes structured
// choices from the front of an input, a check that stops the run with a
// readable message, a scratch folder on a RAM disk, a fixed clock and an
// independent UTF-8 validator.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/clock.h"

// A broken invariant is a finding: print it and abort, which libFuzzer
// reports as a crash with the input that caused it.
#define FUZZ_CHECK(condition, what)                                                           \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n  (%s)\n", __FILE__, __LINE__, \
                         #condition, std::string(what).c_str());                              \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

namespace tolvane::fuzz {

// Reads choices from the front of the input; past the end every read gives
// zeros, so any input is a complete description.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size)
        : data_(reinterpret_cast<const char*>(data)), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    size_t Left() const { return size_ - at_; }

    uint8_t Byte() { return at_ < size_ ? static_cast<uint8_t>(data_[at_++]) : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return uint32_t(U16()) | (uint32_t(U16()) << 16); }
    // Up to `count` bytes, fewer at the end of the input.
    std::string_view Bytes(size_t count) {
        count = std::min(count, Left());
        std::string_view out(data_ + at_, count);
        at_ += count;
        return out;
    }
    std::string_view Rest() { return Bytes(Left()); }

private:
    const char* data_;
    size_t size_;
    size_t at_ = 0;
};

// A fresh folder for one fuzzing process, on the RAM disk when there is one:
// the targets create and delete files for every input.
inline std::string MakeScratchFolder(const char* name) {
    namespace fs = std::filesystem;
    fs::path base =
        access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

class FixedClock final : public Clock {
public:
    explicit FixedClock(LocalMillis now) : now_(now) {}
    LocalMillis Now() const override { return now_; }
    void Set(LocalMillis now) { now_ = now; }
    void Advance(LocalMillis ms) { now_ += ms; }

private:
    LocalMillis now_;
};

// 2024-12-14 09:05:03 local time.
constexpr LocalMillis kSomeLocalTime = 1734167103000;

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF),
// written apart from the code under test so that it can judge it.
inline bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
        unsigned char c = byte(i);
        size_t length;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + length > s.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace tolvane::fuzz
