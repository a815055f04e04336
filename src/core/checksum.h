#pragma once
// The 5-byte suffix that closes every datagram: " [XX]", XX being the two
// upper-case hex digits of the one's complement of the 8-bit sum of the
// encoded text. Example: "abc" travels as 61 62 63 20 5B 44 39 5D.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

constexpr size_t kChecksumSuffixBytes = 5;

// Appends the suffix to already encoded (CP949) bytes.
void AppendChecksum(std::string& encoded);

// True when the suffix matches. A datagram of fewer than 5 bytes, or whose
// check digits are not hexadecimal, is damaged. Digits of either case are
// accepted; the space and the brackets are not compared. Whatever the result,
// the datagram's text is its first length - 5 bytes.
bool VerifyChecksum(const char* bytes, size_t length);
inline bool VerifyChecksum(std::string_view bytes) {
    return VerifyChecksum(bytes.data(), bytes.size());
}

}  // namespace tolvane
