// The transfer stream's block writers, checked against bytes laid out by hand
// from the header table: little-endian, the 64-bit fields at offsets 12 and
// 20 with no padding.

#include "core/blockheader.h"

#include <gtest/gtest.h>

#include <string>

#include "core_test_support.h"

namespace tolvane {
namespace {

using testing::Bytes;
using testing::Hex;

struct WriterCase {
    const char* label;
    std::string built;
    const char* expectedHex;
};

TEST(BlockWriterTest, BlocksMatchHandBuiltBytes) {
    const WriterCase cases[] = {
        {"memo AB", MakeMemoBlock("AB"),
         "01 00 00 00  00 00 00 00  00 00 00 00  22 00 00 00 00 00 00 00"
         "  22 00 00 00 00 00 00 00  00 00 00 00  41 42"},
        {"memo with CR LF", MakeMemoBlock("a\r\nb"),
         "01 00 00 00  00 00 00 00  00 00 00 00  24 00 00 00 00 00 00 00"
         "  24 00 00 00 00 00 00 00  00 00 00 00  61 0D 0A 62"},
        {"empty memo", MakeMemoBlock(""),
         "01 00 00 00  00 00 00 00  00 00 00 00  20 00 00 00 00 00 00 00"
         "  20 00 00 00 00 00 00 00  00 00 00 00"},
        // Every byte of the 64-bit fields differs, so a swapped or shifted
        // field shows.
        {"file, 2^40 content", MakeFileBlockStart(3, 2, 0x0102030405060708, "a.txt", 1LL << 40),
         "02 00 00 00  03 00 00 00  02 00 00 00  08 07 06 05 04 03 02 01"
         "  25 00 00 00 00 01 00 00  05 00 00 00  61 2E 74 78 74"},
        // "가" is B0 A1 in CP949: NameBytes counts bytes.
        {"file, CP949 name", MakeFileBlockStart(1, 1, 300, Bytes("B0 A1"), 256),
         "02 00 00 00  01 00 00 00  01 00 00 00  2C 01 00 00 00 00 00 00"
         "  22 01 00 00 00 00 00 00  02 00 00 00  B0 A1"},
        {"file, empty name and content", MakeFileBlockStart(1, 1, 32, "", 0),
         "02 00 00 00  01 00 00 00  01 00 00 00  20 00 00 00 00 00 00 00"
         "  20 00 00 00 00 00 00 00  00 00 00 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(c.built), Hex(Bytes(c.expectedHex))) << c.label;
    }
}

TEST(BlockWriterTest, DecodeReadsBackEveryField) {
    BlockHeader h;
    h.kind = kFileBlockKind;
    h.fileCount = -2;
    h.fileIndex = 0x7FFFFFFF;
    h.totalBytes = -0x0102030405060708;
    h.blockBytes = 0x7FFFFFFFFFFFFFFF;
    h.nameBytes = 511;
    HeaderBytes bytes = EncodeBlockHeader(h);
    EXPECT_EQ(DecodeBlockHeader(bytes.data()), h);
}

}  // namespace
}  // namespace tolvane
