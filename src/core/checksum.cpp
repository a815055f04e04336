/*
 * Builds and checks the suffix that closes each datagram. AppendChecksum writes the check byte of
 * the encoded text as two hex digits, and VerifyChecksum recomputes that byte over the text before
 * the suffix and compares the two.
 */
#include "core/checksum.h"

namespace tolvane {
namespace {

unsigned char CheckByte(const char* bytes, size_t length) {
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i) sum += static_cast<unsigned char>(bytes[i]);
    // Only the low 8 bits of the sum count: for "abc", 0x61 + 0x62 + 0x63 = 0x126, and the low
    // byte of its complement is 0xD9.
    return static_cast<unsigned char>(~sum & 0xFF);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

void AppendChecksum(std::string& encoded) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    unsigned char check = CheckByte(encoded.data(), encoded.size());
    encoded += " [";
    encoded += kHex[check >> 4];
    encoded += kHex[check & 0x0F];
    encoded += ']';
}

bool VerifyChecksum(const char* bytes, size_t length) {
    if (length < kChecksumSuffixBytes) return false;
    // The two digits are the third and second bytes from the end, because the ']' closes the
    // suffix.
    int high = HexDigit(bytes[length - 3]);
    int low = HexDigit(bytes[length - 2]);
    if (high < 0 || low < 0) return false;
    return ((high << 4) | low) == CheckByte(bytes, length - kChecksumSuffixBytes);
}

}  // namespace tolvane
