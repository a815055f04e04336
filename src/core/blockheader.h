#pragma once
// The TCP transfer stream on port 8124: a sequence of blocks, each a 32-byte
// header followed by its payload. One memo block (when the memo text is not
// empty), then one file block per attachment. Data flows one way; the sender
// closes the connection after the last block.
//
// Header layout, little-endian, no padding (the two 64-bit fields sit at
// offsets 12 and 20, not on 8-byte boundaries):
//
//   offset width field       memo block            file block
//    0     int32 Kind         1                     2
//    4     int32 FileCount    (ignored)             number of file blocks
//    8     int32 FileIndex    (ignored)             1-based number of this block
//   12     int64 TotalBytes   = BlockBytes          progress total of the transfer
//   20     int64 BlockBytes   32 + text bytes       32 + NameBytes + content bytes
//   28     int32 NameBytes    (ignored)             bytes of the name that follows
//
// Memo payload: the text in CP949, line breaks as CR LF, no terminating zero.
// File payload: the bare file name in CP949, then the content as on disk.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

constexpr int kTcpPort = 8124;  // always the UDP port + 1
constexpr size_t kBlockHeaderBytes = 32;
constexpr int32_t kMemoBlockKind = 1;
constexpr int32_t kFileBlockKind = 2;
// The reader keeps a name in a 512-byte field with a terminating zero.
constexpr int32_t kMaxNameBytes = 511;
// The memo window refuses texts of more characters (UTF-16 units, line
// breaks counted as CR LF).
constexpr int64_t kMaxMemoChars = 10'485'760;
// A memo block can never be longer: every character takes at most 2 bytes.
constexpr int64_t kMaxMemoBlockBytes = int64_t(kBlockHeaderBytes) + 2 * kMaxMemoChars;

struct BlockHeader {
    int32_t kind = 0;
    int32_t fileCount = 0;
    int32_t fileIndex = 0;
    int64_t totalBytes = 0;
    int64_t blockBytes = 0;
    int32_t nameBytes = 0;
    bool operator==(const BlockHeader&) const = default;
};

using HeaderBytes = std::array<char, kBlockHeaderBytes>;

HeaderBytes EncodeBlockHeader(const BlockHeader& header);
// `bytes` must hold at least 32 bytes.
BlockHeader DecodeBlockHeader(const char* bytes);

// The whole memo block for an already encoded (CP949, CR LF) text: the header
// with TotalBytes = BlockBytes = 32 + text bytes, then the text. The fields a
// memo block does not use are written as zero.
std::string MakeMemoBlock(std::string_view ansiText);

// A file block's header and name, sent together before the content.
// `totalBytes` is the transfer's progress total, `contentBytes` the file's
// size when its block starts.
std::string MakeFileBlockStart(int32_t fileCount, int32_t fileIndex, int64_t totalBytes,
                               std::string_view ansiName, int64_t contentBytes);

}  // namespace tolvane
