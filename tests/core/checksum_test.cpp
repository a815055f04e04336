// The 5-byte suffix " [XX]" that closes every datagram.

#include "core/checksum.h"

#include <gtest/gtest.h>

#include <string>

#include "core_test_support.h"

namespace tolvane {
namespace {

using testing::Bytes;
using testing::Hex;

// Worked example: "abc" sums to 0x61+0x62+0x63 = 0x126. That wraps to 0x26, whose complement is
// 0xD9, giving " [D9]". Empty text sums to 0 and gives FF. 257 bytes of 0x01 sum to 0x101, which
// wraps to 0x01 and gives FE.
TEST(ChecksumTest, AppendsComplementOfByteSumAsTwoUpperCaseDigits) {
    struct Case {
        const char* name;
        std::string text;
        std::string datagram;
    };
    const Case cases[] = {
        {"abc", "abc", Bytes("61 62 63 20 5B 44 39 5D")},
        {"empty text", "", " [FF]"},
        {"check byte below 0x10 keeps its leading zero", "\xF5", Bytes("F5 20 5B 30 41 5D")},
        {"high bytes are summed unsigned", Bytes("BE C8 B3 E7"),
         Bytes("BE C8 B3 E7 20 5B 44 46 5D")},
        {"sum wraps at 256", std::string(257, '\x01'), std::string(257, '\x01') + " [FE]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.text;
        AppendChecksum(bytes);
        EXPECT_EQ(Hex(bytes), Hex(c.datagram));
    }
}

// Only the two digits four and three bytes from the end are read. The space and brackets around
// them are not checked, and hex digits pass in either case. For "aba" the sum 0x124 wraps to 0x24,
// giving DB. Anything shorter than 5 bytes fails.
TEST(ChecksumTest, VerifiesOnlyTheCheckDigits) {
    struct Case {
        const char* name;
        std::string datagram;
        bool intact;
    };
    const Case cases[] = {
        {"upper-case digits", "abc [D9]", true},
        {"lower-case digits", "abc [d9]", true},
        {"mixed-case digits", "aba [dB]", true},
        {"other characters in place of space and brackets", "abcX(D9)", true},
        {"nul bytes in place of space and brackets", std::string("abc\0\0D9\0", 8), true},
        {"one off", "abc [D8]", false},
        {"non-hex first digit", "abc [G9]", false},
        {"non-hex second digit", "abc [Dz]", false},
        {"blank as a digit", "abc [ 9]", false},
        {"empty text, 5 bytes", " [FF]", true},
        {"empty text, wrong digits", " [FE]", false},
        {"4 bytes", "[FF]", false},
        {"3 bytes", "abc", false},
        {"2 bytes", "ab", false},
        {"1 byte", "a", false},
        {"no bytes", "", false},
        {"embedded nul in the text", std::string("a\0b [3C]", 8), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyChecksum(c.datagram), c.intact);
        // Both overloads must agree, which also shows that the pointer-and-length form does not
        // stop at an embedded NUL. For "a\0b" the sum is 0xC3, whose complement is 3C.
        EXPECT_EQ(VerifyChecksum(c.datagram.data(), c.datagram.size()), c.intact);
    }
}

// Any single damaged byte of the text changes the 8-bit sum, so it must be
// caught whatever its position or value.
TEST(ChecksumTest, EverySingleByteChangeOfTheTextIsCaught) {
    std::string text;
    for (int i = 0; i < 256; ++i) text.push_back(static_cast<char>(i));
    std::string datagram = text;
    AppendChecksum(datagram);
    ASSERT_TRUE(VerifyChecksum(datagram));
    // Stepping by 17 through the 256 text bytes samples 16 positions.
    for (size_t pos = 0; pos < text.size(); pos += 17) {
        // Each delta is nonzero modulo 256, so the 8-bit sum always moves.
        for (int delta : {1, 0x80, 0xFF}) {
            std::string damaged = datagram;
            // The byte is raised through unsigned char, so the addition wraps modulo 256.
            damaged[pos] = static_cast<char>(static_cast<unsigned char>(damaged[pos]) + delta);
            EXPECT_FALSE(VerifyChecksum(damaged)) << "byte " << pos << " +" << delta;
        }
    }
}

}  // namespace
}  // namespace tolvane
