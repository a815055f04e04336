/*
 * Frames one connection's bytes into blocks with a stage machine. Feed hands each piece to the
 * Take step for the current stage. Each step consumes what it may and, once its part is complete,
 * moves to the next stage and reports to the sink. Every block begins with a fixed-size header
 * checked by CheckBlockHeader. A memo then collects its text, and a file collects its name and
 * then passes its content on. One refused header stops all further decoding.
 */
#include "core/streamdecoder.h"

#include <algorithm>
#include <cstring>

namespace tolvane {
namespace {

constexpr int64_t kHeaderLength = int64_t(kBlockHeaderBytes);

// Bytes to take now: what is missing, at most what is at hand.
size_t Portion(int64_t missing, size_t available) {
    // Compares as unsigned so left_, which is never negative here, meets size_t; for example, 10
    // missing with 4096 at hand takes 10.
    return static_cast<uint64_t>(missing) < available ? static_cast<size_t>(missing) : available;
}

}  // namespace

HeaderFault CheckBlockHeader(const BlockHeader& h) {
    if (h.kind != kMemoBlockKind && h.kind != kFileBlockKind) return HeaderFault::kUnknownKind;
    if (h.kind == kMemoBlockKind) {
        if (h.blockBytes < 0) return HeaderFault::kNegativeLength;
        // A memo's TotalBytes must equal its BlockBytes exactly: 40 and 40 pass, while 40 and 41
        // are refused.
        if (h.totalBytes != h.blockBytes) return HeaderFault::kMemoTotalMismatch;
        if (h.blockBytes < kHeaderLength) return HeaderFault::kBlockTooShort;
        if (h.blockBytes > kMaxMemoBlockBytes) return HeaderFault::kMemoTooLong;
        return HeaderFault::kNone;
    }
    if (h.blockBytes < 0 || h.totalBytes < 0 || h.nameBytes < 0)
        return HeaderFault::kNegativeLength;
    // NameBytes is bounded before the sum below, which keeps that sum from overflowing.
    if (h.nameBytes > kMaxNameBytes) return HeaderFault::kNameTooLong;
    // Both sides are small enough here that the sum cannot overflow.
    if (h.blockBytes < kHeaderLength + h.nameBytes) return HeaderFault::kBlockTooShort;
    return HeaderFault::kNone;
}

bool StreamDecoder::Feed(const char* data, size_t size) {
    // Every stage after kHeader begins with left_ above zero, because zero lengths are finished at
    // once. So each pass takes at least one byte and the loop ends. After a refusal the remaining
    // bytes are dropped.
    while (size > 0 && stage_ != Stage::kRefused) {
        size_t taken = 0;
        switch (stage_) {
            case Stage::kHeader:
                taken = TakeHeader(data, size);
                break;
            case Stage::kMemo:
                taken = TakeMemo(data, size);
                break;
            case Stage::kName:
                taken = TakeName(data, size);
                break;
            case Stage::kContent:
                taken = TakeContent(data, size);
                break;
            case Stage::kRefused:
                break;
        }
        data += taken;
        size -= taken;
    }
    return stage_ != Stage::kRefused;
}

StreamEnd StreamDecoder::Finish() const {
    if (stage_ == Stage::kRefused) return StreamEnd::kRefused;
    // Only the header stage with no partial header bytes counts as a clean end.
    if (stage_ == Stage::kHeader && headerFill_ == 0) return StreamEnd::kAtBoundary;
    return StreamEnd::kCutInBlock;
}

size_t StreamDecoder::TakeHeader(const char* data, size_t size) {
    size_t n = std::min(kBlockHeaderBytes - headerFill_, size);
    std::memcpy(headerBytes_.data() + headerFill_, data, n);
    headerFill_ += n;
    if (headerFill_ == kBlockHeaderBytes) {
        // Reset before StartBlock so that the next header is filled from byte 0.
        headerFill_ = 0;
        StartBlock();
    }
    return n;
}

void StreamDecoder::StartBlock() {
    header_ = DecodeBlockHeader(headerBytes_.data());
    HeaderFault fault = CheckBlockHeader(header_);
    if (fault != HeaderFault::kNone) {
        stage_ = Stage::kRefused;
        sink_.OnRefused(header_, fault);
        return;
    }
    collected_.clear();
    if (header_.kind == kMemoBlockKind) {
        left_ = header_.blockBytes - kHeaderLength;
        stage_ = Stage::kMemo;
        // A memo exactly as long as its header has empty text and is reported at once.
        if (left_ == 0) EndMemo();
        return;
    }
    left_ = header_.nameBytes;
    stage_ = Stage::kName;
    if (left_ == 0) StartContent();
}

size_t StreamDecoder::TakeMemo(const char* data, size_t size) {
    size_t n = Portion(left_, size);
    // Grows with what has arrived: the header's claim alone reserves nothing.
    collected_.append(data, n);
    left_ -= int64_t(n);
    if (left_ == 0) EndMemo();
    return n;
}

void StreamDecoder::EndMemo() {
    stage_ = Stage::kHeader;
    sink_.OnMemo(collected_);
    // A memo may be megabytes long; do not keep its buffer for the files after it.
    std::string().swap(collected_);
}

size_t StreamDecoder::TakeName(const char* data, size_t size) {
    size_t n = Portion(left_, size);
    collected_.append(data, n);
    left_ -= int64_t(n);
    if (left_ == 0) StartContent();
    return n;
}

void StreamDecoder::StartContent() {
    // The content is what the block holds beyond the header and the name; for example, BlockBytes
    // 100 and NameBytes 8 with a 32-byte header leave 60.
    left_ = header_.blockBytes - kHeaderLength - header_.nameBytes;
    stage_ = Stage::kContent;
    sink_.OnFileStart(header_, collected_);
    if (left_ == 0) {
        stage_ = Stage::kHeader;
        sink_.OnFileEnd();
    }
}

size_t StreamDecoder::TakeContent(const char* data, size_t size) {
    size_t n = Portion(left_, size);
    left_ -= int64_t(n);
    // Content goes to the sink as a view into the caller's buffer and is not collected.
    sink_.OnFileContent(std::string_view(data, n));
    if (left_ == 0) {
        stage_ = Stage::kHeader;
        sink_.OnFileEnd();
    }
    return n;
}

}  // namespace tolvane
