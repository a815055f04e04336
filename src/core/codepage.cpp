#include "core/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace tolvane {
namespace {

// glibc names code page 949 "CP949" (Unified Hangul Code).
constexpr const char* kAnsiName = "CP949";

// One converter per direction and thread: iconv_open is far too slow to call
// for every datagram, and an iconv_t must not be shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in`; on a sequence it cannot take, calls skip(in, left, out)
    // which consumes input and writes a replacement.
    template <typename Skip>
    std::string Convert(std::string_view input, Skip skip) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // reset shift state
        std::string out;
        out.reserve(input.size() * 2 + 8);
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        char buffer[1024];
        while (inLeft > 0) {
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            const char* callStart = in;
            size_t rc = iconv(cd_, &in, &inLeft, &dst, &dstLeft);
            out.append(buffer, dst - buffer);
            if (rc != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            // EILSEQ: invalid or unmappable sequence; EINVAL: cut-off sequence at the end.
            skip(in, inLeft, out, callStart);
        }
        return out;
    }

    // True when `input` converts without any error.
    bool ConvertsWhole(std::string_view input) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        char buffer[16];
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        return iconv(cd_, &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && inLeft == 0;
    }

private:
    iconv_t cd_;
};

size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;  // a stray continuation byte or an invalid lead: skip it alone
}

// True when the two CP949 bytes at `pair` are one character.
bool IsCharacter(const char* pair) {
    thread_local Converter converter("UTF-8", kAnsiName);
    return converter.ConvertsWhole(std::string_view(pair, 2));
}

}  // namespace

std::string ToAnsi(std::string_view utf8) {
    // Fast path: ASCII is the same in both encodings (keywords, digits, most nicknames).
    bool ascii = true;
    for (unsigned char c : utf8) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return std::string(utf8);

    thread_local Converter converter(kAnsiName, "UTF-8");
    return converter.Convert(utf8, [](char*& in, size_t& left, std::string& out, const char*) {
        size_t n = Utf8SequenceLength(static_cast<unsigned char>(*in));
        // Only skip the continuation bytes that are really there.
        size_t skip = 1;
        while (skip < n && skip < left && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
            ++skip;
        in += skip;
        left -= skip;
        out.push_back('?');
    });
}

std::string FromAnsi(std::string_view ansi) {
    bool ascii = true;
    for (unsigned char c : ansi) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return std::string(ansi);

    thread_local Converter converter("UTF-8", kAnsiName);
    return converter.Convert(
        ansi, [](char*& in, size_t& left, std::string& out, const char* callStart) {
            // glibc steps over a well-formed two-byte code that it does not know
            // (A2 E8) before it reports it. That code alone is replaced: skipping
            // one more byte would eat the character after it, or step past the
            // end of the text when the code ends it. A code that ends just before
            // `in` with a second byte of A1 or more was either such a code or a
            // valid character, and a valid one converts on its own.
            if (in - callStart >= 2 && static_cast<unsigned char>(in[-1]) >= 0xA1 &&
                !IsCharacter(in - 2)) {
                out.append("\xEF\xBF\xBD");
                return;
            }
            ++in;
            --left;
            out.append("\xEF\xBF\xBD");  // U+FFFD
        });
}

size_t CharCount(std::string_view utf8) {
    size_t count = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::string LeftChars(std::string_view utf8, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            if (seen == count) return std::string(utf8.substr(0, i));
            ++seen;
        }
    }
    return std::string(utf8);
}

}  // namespace tolvane
