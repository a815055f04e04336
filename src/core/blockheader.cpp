/*
 * Converts the 32-byte block header to and from bytes and builds the leading bytes of memo and
 * file blocks. Put and Get handle each field one byte at a time, least significant byte first, so
 * the layout is little-endian on any host and the 64-bit fields at offsets 12 and 20 need no
 * alignment.
 */
#include "core/blockheader.h"

#include <cstring>

namespace tolvane {
namespace {

template <typename T>
void Put(char* out, T value) {
    // Casting to unsigned first keeps the shifts well defined for negative values: an int32 of -1
    // is written as FF FF FF FF.
    auto u = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

template <typename T>
T Get(const char* in) {
    std::make_unsigned_t<T> u = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        u |= static_cast<std::make_unsigned_t<T>>(static_cast<unsigned char>(in[i])) << (8 * i);
    return static_cast<T>(u);
}

}  // namespace

HeaderBytes EncodeBlockHeader(const BlockHeader& h) {
    HeaderBytes out{};
    Put(out.data() + 0, h.kind);
    Put(out.data() + 4, h.fileCount);
    Put(out.data() + 8, h.fileIndex);
    Put(out.data() + 12, h.totalBytes);
    Put(out.data() + 20, h.blockBytes);
    Put(out.data() + 28, h.nameBytes);
    return out;
}

BlockHeader DecodeBlockHeader(const char* in) {
    BlockHeader h;
    h.kind = Get<int32_t>(in + 0);
    h.fileCount = Get<int32_t>(in + 4);
    h.fileIndex = Get<int32_t>(in + 8);
    h.totalBytes = Get<int64_t>(in + 12);
    h.blockBytes = Get<int64_t>(in + 20);
    h.nameBytes = Get<int32_t>(in + 28);
    return h;
}

std::string MakeMemoBlock(std::string_view ansiText) {
    BlockHeader h;
    h.kind = kMemoBlockKind;
    // BlockBytes counts the header too: a 5-byte text gives 32 + 5 = 37, and TotalBytes takes the
    // same value.
    h.blockBytes = int64_t(kBlockHeaderBytes) + int64_t(ansiText.size());
    h.totalBytes = h.blockBytes;
    HeaderBytes bytes = EncodeBlockHeader(h);
    std::string block(bytes.data(), bytes.size());
    block.append(ansiText);
    return block;
}

std::string MakeFileBlockStart(int32_t fileCount, int32_t fileIndex, int64_t totalBytes,
                               std::string_view ansiName, int64_t contentBytes) {
    BlockHeader h;
    h.kind = kFileBlockKind;
    h.fileCount = fileCount;
    h.fileIndex = fileIndex;
    h.totalBytes = totalBytes;
    h.nameBytes = static_cast<int32_t>(ansiName.size());
    // The content is not appended here and only adds its size: an 8-byte name with 100 bytes of
    // content gives 32 + 8 + 100 = 140.
    h.blockBytes = int64_t(kBlockHeaderBytes) + h.nameBytes + contentBytes;
    HeaderBytes bytes = EncodeBlockHeader(h);
    std::string start(bytes.data(), bytes.size());
    start.append(ansiName);
    return start;
}

}  // namespace tolvane
