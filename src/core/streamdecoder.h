#pragma once
// The receiving end of the transfer stream (see blockheader.h), without a
// socket: the bytes of one connection are fed in pieces of any size and the
// decoder reports, in order, what they contain. Framing trusts BlockBytes
// alone; a file block's TotalBytes is only a progress figure.
//
// Memory stays flat: a memo block is collected as its bytes arrive (never
// reserved from the header's claim), file content is handed on as views into
// the caller's buffer, and every header is checked before anything is
// allocated for it, so a header claiming 2^40 bytes costs nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/blockheader.h"

namespace tolvane {

// Why a header is refused. A refused header ends the stream: nothing after
// it can be framed.
enum class HeaderFault {
    kNone,
    kUnknownKind,        // Kind is neither 1 nor 2
    kNegativeLength,     // BlockBytes, or a file block's TotalBytes or NameBytes, below zero
    kMemoTotalMismatch,  // memo block whose TotalBytes != BlockBytes
    kBlockTooShort,      // BlockBytes < 32, or a file block shorter than 32 + NameBytes
    kNameTooLong,        // file block with NameBytes > kMaxNameBytes
    kMemoTooLong,        // memo block longer than kMaxMemoBlockBytes
};

// kNone when the header can be read; NameBytes of a memo block is not looked at.
HeaderFault CheckBlockHeader(const BlockHeader& header);

// How the stream ended when the connection closed.
enum class StreamEnd {
    kAtBoundary,  // after a complete block (or before any): a normal end
    kCutInBlock,  // inside a header, a name, a memo or file content
    kRefused,     // a header was refused
};

// What the decoder found. Views are valid only during the call.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    // A complete memo block: its text as received (CP949, CR LF).
    virtual void OnMemo(std::string_view ansiText) = 0;
    // A file block's header and its complete name (CP949, as received).
    virtual void OnFileStart(const BlockHeader& header, std::string_view ansiName) = 0;
    // The next run of the file's content, never empty: a view into the
    // buffer passed to Feed.
    virtual void OnFileContent(std::string_view bytes) = 0;
    // The file block's last content byte has arrived (straight after
    // OnFileStart for an empty file).
    virtual void OnFileEnd() = 0;
    // A header failed CheckBlockHeader; the decoder takes nothing more.
    virtual void OnRefused(const BlockHeader& header, HeaderFault fault) = 0;
};

class StreamDecoder {
public:
    explicit StreamDecoder(StreamSink& sink) : sink_(sink) {}
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Decodes the next bytes of the connection and reports what they
    // complete. False once a header was refused (the bytes are then ignored).
    // The sink must not call back into the decoder.
    bool Feed(const char* data, size_t size);
    bool Feed(std::string_view bytes) { return Feed(bytes.data(), bytes.size()); }

    // The connection has ended: where in the stream it stopped.
    StreamEnd Finish() const;

    bool Refused() const { return stage_ == Stage::kRefused; }

private:
    enum class Stage { kHeader, kMemo, kName, kContent, kRefused };

    // Each consumes from the front of `data` and returns the bytes it took.
    size_t TakeHeader(const char* data, size_t size);
    size_t TakeMemo(const char* data, size_t size);
    size_t TakeName(const char* data, size_t size);
    size_t TakeContent(const char* data, size_t size);
    void StartBlock();
    void EndMemo();
    void StartContent();

    StreamSink& sink_;
    Stage stage_ = Stage::kHeader;
    HeaderBytes headerBytes_{};
    size_t headerFill_ = 0;
    BlockHeader header_;
    std::string collected_;  // the memo text or file name received so far
    int64_t left_ = 0;       // bytes still missing in the current stage
};

}  // namespace tolvane
