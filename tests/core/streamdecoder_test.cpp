// The transfer stream decoder: framing by BlockBytes, pieces of any size,
// cut-off streams, refused headers, and memory that follows what arrived
// rather than what a header claims.

#include "core/streamdecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core_test_support.h"

namespace tolvane {
namespace {

using testing::Hex;

// ---- events as text, so that whole sequences compare at once ----

std::string MemoEvent(std::string_view text) { return "memo:" + std::string(text); }
std::string StartEvent(const BlockHeader& h, std::string_view name) {
    return "start " + std::to_string(h.fileIndex) + "/" + std::to_string(h.fileCount) +
           " total=" + std::to_string(h.totalBytes) + " block=" + std::to_string(h.blockBytes) +
           " nameBytes=" + std::to_string(h.nameBytes) + " name=" + Hex(name);
}
std::string ContentEvent(std::string_view bytes) { return "content:" + std::string(bytes); }
const std::string kEndEvent = "end";
std::string RefusedEvent(HeaderFault fault) {
    return "refused:" + std::to_string(static_cast<int>(fault));
}

// Records events; consecutive content runs are joined, since where a run
// ends depends only on how the bytes were split.
class RecordingSink : public StreamSink {
public:
    std::vector<std::string> events;
    std::string_view fed;  // the buffer of the Feed call running now

    void OnMemo(std::string_view text) override { events.push_back(MemoEvent(text)); }
    void OnFileStart(const BlockHeader& h, std::string_view name) override {
        events.push_back(StartEvent(h, name));
    }
    void OnFileContent(std::string_view bytes) override {
        EXPECT_FALSE(bytes.empty());
        // Content is a view into the caller's bytes, never a copy.
        EXPECT_TRUE(bytes.data() >= fed.data() &&
                    bytes.data() + bytes.size() <= fed.data() + fed.size());
        if (!events.empty() && events.back().starts_with("content:"))
            events.back().append(bytes);
        else
            events.push_back(ContentEvent(bytes));
    }
    void OnFileEnd() override { events.push_back(kEndEvent); }
    void OnRefused(const BlockHeader&, HeaderFault fault) override {
        events.push_back(RefusedEvent(fault));
    }
};

struct Decoded {
    std::vector<std::string> events;
    StreamEnd end = StreamEnd::kAtBoundary;
    // Bytes fed (counting the piece that did it) when Feed first said false.
    size_t refusedAfter = 0;
};

// Feeds `stream` in pieces whose sizes `nextPiece` chooses.
template <typename NextPiece>
Decoded DecodeInPieces(const std::string& stream, NextPiece nextPiece) {
    RecordingSink sink;
    StreamDecoder decoder(sink);
    Decoded out;
    size_t at = 0;
    while (at < stream.size()) {
        size_t n = std::min(nextPiece(), stream.size() - at);
        // A copy per piece, so that a view kept past its Feed call would read freed bytes.
        std::string piece = stream.substr(at, n);
        sink.fed = piece;
        bool accepted = decoder.Feed(piece.data(), piece.size());
        at += n;
        if (!accepted && out.refusedAfter == 0) out.refusedAfter = at;
    }
    out.events = sink.events;
    out.end = decoder.Finish();
    return out;
}

// The ways every stream is split: whole, byte by byte, a typical TCP
// segment, and seeded random cuts.
struct Splitting {
    std::string label;
    std::function<size_t()> next;
};
std::vector<Splitting> Splittings() {
    std::vector<Splitting> out;
    out.push_back({"whole", [] { return std::numeric_limits<size_t>::max(); }});
    out.push_back({"1 byte", [] { return size_t{1}; }});
    out.push_back({"1447 bytes", [] { return size_t{1447}; }});
    for (unsigned seed : {1u, 2u, 3u, 42u}) {
        auto engine = std::make_shared<std::mt19937>(seed);
        out.push_back({"random seed " + std::to_string(seed), [engine] {
                           // Mostly small pieces, now and then a large one.
                           std::uniform_int_distribution<size_t> small(1, 40), large(1, 20000);
                           return ((*engine)() % 4 == 0) ? large(*engine) : small(*engine);
                       }});
    }
    return out;
}

// Short strings print whole; long ones by size and their first bytes.
std::string Shown(const std::vector<std::string>& events) {
    std::string out;
    for (const auto& e : events) {
        out += "  ";
        out += e.size() <= 120 ? e : e.substr(0, 80) + "... (" + std::to_string(e.size()) + ")";
        out += "\n";
    }
    return out;
}

BlockHeader FileHeader(int32_t count, int32_t index, int64_t total, std::string_view name,
                       int64_t contentBytes) {
    return DecodeBlockHeader(MakeFileBlockStart(count, index, total, name, contentBytes).data());
}

std::string FileBlock(int32_t count, int32_t index, int64_t total, std::string_view name,
                      std::string_view content) {
    return MakeFileBlockStart(count, index, total, name, int64_t(content.size())) +
           std::string(content);
}

// Content whose every position differs from its neighbours.
std::string Pattern(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

std::string EncodedHeader(const BlockHeader& h) {
    HeaderBytes bytes = EncodeBlockHeader(h);
    return std::string(bytes.data(), bytes.size());
}

struct StreamCase {
    std::string label;
    std::string stream;
    std::vector<std::string> events;
    StreamEnd end;
};

void ExpectSameInEverySplitting(const StreamCase& c) {
    for (const auto& splitting : Splittings()) {
        Decoded d = DecodeInPieces(c.stream, splitting.next);
        EXPECT_TRUE(d.events == c.events) << c.label << ", " << splitting.label << "\ngot:\n"
                                          << Shown(d.events) << "expected:\n"
                                          << Shown(c.events);
        EXPECT_EQ(d.end, c.end) << c.label << ", " << splitting.label;
    }
}

TEST(StreamDecoderTest, CompleteStreamsGiveTheSameEventsHoweverSplit) {
    const std::string memo = "Hello\r\nsecond line";
    const std::string hangulMemo = ToAnsi("안녕하세요\r\n회의는 3시");
    const std::string binary = Pattern(256 + 17);
    const std::string big = Pattern(3 * 8192);
    const int64_t total = 32 + 5 + 32 + 0 + 32 + int64_t(big.size());
    // "가나다라마": 5 syllables, 10 bytes in CP949.
    const std::string hangulName = ToAnsi("가나다라마.txt");
    ASSERT_EQ(hangulName.size(), 2 * 5 + 4);

    const std::vector<StreamCase> cases = {
        {"nothing", "", {}, StreamEnd::kAtBoundary},
        {"memo only, then close", MakeMemoBlock(memo), {MemoEvent(memo)}, StreamEnd::kAtBoundary},
        {"hangul memo", MakeMemoBlock(hangulMemo), {MemoEvent(hangulMemo)}, StreamEnd::kAtBoundary},
        {"empty memo block", MakeMemoBlock(""), {MemoEvent("")}, StreamEnd::kAtBoundary},
        {"files only",
         FileBlock(2, 1, 600, "a.txt", "hello") + FileBlock(2, 2, 600, "b.bin", binary),
         {StartEvent(FileHeader(2, 1, 600, "a.txt", 5), "a.txt"), ContentEvent("hello"), kEndEvent,
          StartEvent(FileHeader(2, 2, 600, "b.bin", 273), "b.bin"), ContentEvent(binary),
          kEndEvent},
         StreamEnd::kAtBoundary},
        {"empty file between two others",
         FileBlock(3, 1, total, "a", "x") + FileBlock(3, 2, total, "empty", "") +
             FileBlock(3, 3, total, "c", "yz"),
         {StartEvent(FileHeader(3, 1, total, "a", 1), "a"), ContentEvent("x"), kEndEvent,
          StartEvent(FileHeader(3, 2, total, "empty", 0), "empty"), kEndEvent,
          StartEvent(FileHeader(3, 3, total, "c", 2), "c"), ContentEvent("yz"), kEndEvent},
         StreamEnd::kAtBoundary},
        {"empty name and empty content",
         FileBlock(1, 1, 32, "", ""),
         {StartEvent(FileHeader(1, 1, 32, "", 0), ""), kEndEvent},
         StreamEnd::kAtBoundary},
        {"memo, then a file of 3 x 8192 bytes",
         MakeMemoBlock(memo) + FileBlock(1, 1, total, "big.dat", big),
         {MemoEvent(memo), StartEvent(FileHeader(1, 1, total, "big.dat", 3 * 8192), "big.dat"),
          ContentEvent(big), kEndEvent},
         StreamEnd::kAtBoundary},
        {"hangul name",
         FileBlock(1, 1, 99, hangulName, "data"),
         {StartEvent(FileHeader(1, 1, 99, hangulName, 4), hangulName), ContentEvent("data"),
          kEndEvent},
         StreamEnd::kAtBoundary},
    };
    for (const auto& c : cases) ExpectSameInEverySplitting(c);
}

TEST(StreamDecoderTest, StreamsCutInsideABlockEndAsCut) {
    const std::string memo = MakeMemoBlock("note");
    const std::string file = FileBlock(1, 1, 64, "name.txt", "0123456789");
    const std::string bigStart = MakeFileBlockStart(1, 1, 1LL << 40, "huge.iso", 1LL << 40);
    const std::string someContent = Pattern(5000);

    const std::vector<StreamCase> cases = {
        {"inside the first header", file.substr(0, 10), {}, StreamEnd::kCutInBlock},
        {"inside a later header",
         memo + file.substr(0, 31),
         {MemoEvent("note")},
         StreamEnd::kCutInBlock},
        {"inside the memo text", memo.substr(0, memo.size() - 1), {}, StreamEnd::kCutInBlock},
        {"inside the name", file.substr(0, 32 + 4), {}, StreamEnd::kCutInBlock},
        {"inside the content",
         memo + file.substr(0, 32 + 8 + 3),
         {MemoEvent("note"), StartEvent(FileHeader(1, 1, 64, "name.txt", 10), "name.txt"),
          ContentEvent("012")},
         StreamEnd::kCutInBlock},
        {"one byte short of the end",
         file.substr(0, file.size() - 1),
         {StartEvent(FileHeader(1, 1, 64, "name.txt", 10), "name.txt"), ContentEvent("012345678")},
         StreamEnd::kCutInBlock},
        // The claim of 2^40 bytes is only believed as bytes arrive.
        {"a header claiming 2^40 bytes, then a cut",
         bigStart + someContent,
         {StartEvent(FileHeader(1, 1, 1LL << 40, "huge.iso", 1LL << 40), "huge.iso"),
          ContentEvent(someContent)},
         StreamEnd::kCutInBlock},
    };
    for (const auto& c : cases) ExpectSameInEverySplitting(c);
}

BlockHeader Header(int32_t kind, int64_t total, int64_t block, int32_t nameBytes) {
    BlockHeader h;
    h.kind = kind;
    h.fileCount = 1;
    h.fileIndex = 1;
    h.totalBytes = total;
    h.blockBytes = block;
    h.nameBytes = nameBytes;
    return h;
}

TEST(StreamDecoderTest, HeaderCheckTable) {
    constexpr int64_t kMaxMemo = kMaxMemoBlockBytes;
    constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Row {
        const char* label;
        BlockHeader header;
        HeaderFault fault;
    };
    const Row rows[] = {
        {"memo, empty text", Header(1, 32, 32, 0), HeaderFault::kNone},
        {"memo, longest", Header(1, kMaxMemo, kMaxMemo, 0), HeaderFault::kNone},
        {"memo, NameBytes is not its field", Header(1, 40, 40, -7), HeaderFault::kNone},
        {"file, longest name", Header(2, 0, 32 + 511, 511), HeaderFault::kNone},
        {"file, huge content", Header(2, kHuge, kHuge, 3), HeaderFault::kNone},
        {"file, total below block", Header(2, 5, 1000, 3), HeaderFault::kNone},

        {"kind 0", Header(0, 40, 40, 0), HeaderFault::kUnknownKind},
        {"kind 3", Header(3, 40, 40, 0), HeaderFault::kUnknownKind},
        {"kind -1", Header(-1, 40, 40, 0), HeaderFault::kUnknownKind},
        {"memo, total != block", Header(1, 41, 40, 0), HeaderFault::kMemoTotalMismatch},
        {"memo, block 31", Header(1, 31, 31, 0), HeaderFault::kBlockTooShort},
        {"memo, block 0", Header(1, 0, 0, 0), HeaderFault::kBlockTooShort},
        {"memo, negative block", Header(1, -1, -1, 0), HeaderFault::kNegativeLength},
        {"memo, one byte too long", Header(1, kMaxMemo + 1, kMaxMemo + 1, 0),
         HeaderFault::kMemoTooLong},
        {"memo, 2^62", Header(1, 1LL << 62, 1LL << 62, 0), HeaderFault::kMemoTooLong},
        {"file, block 31", Header(2, 100, 31, 0), HeaderFault::kBlockTooShort},
        {"file, block shorter than its name", Header(2, 100, 32 + 4, 5),
         HeaderFault::kBlockTooShort},
        {"file, name 512", Header(2, 100, 10000, 512), HeaderFault::kNameTooLong},
        {"file, name 2^31-1", Header(2, 100, kHuge, 0x7FFFFFFF), HeaderFault::kNameTooLong},
        {"file, negative name", Header(2, 100, 100, -1), HeaderFault::kNegativeLength},
        {"file, negative block", Header(2, 100, -5, 0), HeaderFault::kNegativeLength},
        {"file, lowest block", Header(2, 100, kMin, 0), HeaderFault::kNegativeLength},
        {"file, negative total", Header(2, -1, 100, 0), HeaderFault::kNegativeLength},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CheckBlockHeader(row.header), row.fault) << row.label;
    }
}

TEST(StreamDecoderTest, RefusedHeaderEndsTheStreamHoweverSplit) {
    const std::string memo = MakeMemoBlock("before");
    const std::string after = FileBlock(1, 1, 50, "after.txt", "must not be seen");
    const struct {
        const char* label;
        BlockHeader header;
        HeaderFault fault;
    } rows[] = {
        {"unknown kind", Header(7, 40, 40, 0), HeaderFault::kUnknownKind},
        {"memo total mismatch", Header(1, 32, 40, 0), HeaderFault::kMemoTotalMismatch},
        {"memo too long", Header(1, kMaxMemoBlockBytes + 1, kMaxMemoBlockBytes + 1, 0),
         HeaderFault::kMemoTooLong},
        {"file name too long", Header(2, 100, 1000, 600), HeaderFault::kNameTooLong},
        {"file shorter than its name", Header(2, 100, 40, 9), HeaderFault::kBlockTooShort},
        {"negative total", Header(2, -100, 40, 0), HeaderFault::kNegativeLength},
    };
    for (const auto& row : rows) {
        const std::string stream = memo + EncodedHeader(row.header) + after;
        ExpectSameInEverySplitting({row.label,
                                    stream,
                                    {MemoEvent("before"), RefusedEvent(row.fault)},
                                    StreamEnd::kRefused});

        // Refused on the header's last byte, not before and not later.
        Decoded oneByOne = DecodeInPieces(stream, [] { return size_t{1}; });
        EXPECT_EQ(oneByOne.refusedAfter, memo.size() + kBlockHeaderBytes) << row.label;
    }
}

TEST(StreamDecoderTest, NothingIsTakenAfterARefusal) {
    RecordingSink sink;
    StreamDecoder decoder(sink);
    std::string bad = EncodedHeader(Header(9, 40, 40, 0));
    sink.fed = bad;
    EXPECT_FALSE(decoder.Feed(bad));
    EXPECT_TRUE(decoder.Refused());
    std::string good = MakeMemoBlock("late");
    sink.fed = good;
    EXPECT_FALSE(decoder.Feed(good));
    EXPECT_EQ(sink.events, std::vector<std::string>{RefusedEvent(HeaderFault::kUnknownKind)});
    EXPECT_EQ(decoder.Finish(), StreamEnd::kRefused);
}

// Counts what is asked of operator new while a Feed runs, so that a test
// sees the decoder's own allocations. This works under any allocator
// (malloc's statistics do not see AddressSanitizer's) and counts a
// reservation even when the system would never hand it over.
class AllocationCount {
public:
    AllocationCount() {
        bytes_.store(0);
        counting_.store(true);
    }
    ~AllocationCount() { counting_.store(false); }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    size_t Bytes() const { return bytes_.load(); }

    static void Note(size_t size) {
        if (counting_.load(std::memory_order_relaxed))
            bytes_.fetch_add(size, std::memory_order_relaxed);
    }

private:
    static inline std::atomic<bool> counting_{false};
    static inline std::atomic<size_t> bytes_{0};
};

// Takes content without keeping or allocating anything.
class ContentCountingSink : public StreamSink {
public:
    int64_t contentBytes = 0;
    void OnMemo(std::string_view) override {}
    void OnFileStart(const BlockHeader&, std::string_view) override {}
    void OnFileContent(std::string_view bytes) override { contentBytes += int64_t(bytes.size()); }
    void OnFileEnd() override {}
    void OnRefused(const BlockHeader&, HeaderFault) override {}
};

// A header's claim costs nothing until the bytes arrive, and file content is
// never collected: a memo claiming the longest length and a file claiming
// 2^40 bytes, each followed by some data, ask for little memory.
TEST(StreamDecoderTest, ClaimedLengthsAllocateNothingUpFront) {
    const struct {
        const char* label;
        std::string stream;
        int64_t content;  // content bytes handed on
    } rows[] = {
        {"longest memo, 3000 bytes of it",
         EncodedHeader(Header(1, kMaxMemoBlockBytes, kMaxMemoBlockBytes, 0)) + Pattern(3000), 0},
        {"2^40-byte file, 1 MiB of it",
         MakeFileBlockStart(1, 1, 1LL << 40, "huge", 1LL << 40) + Pattern(1 << 20), 1 << 20},
    };
    constexpr size_t kLimit = 64 * 1024;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ContentCountingSink sink;
        StreamDecoder decoder(sink);
        size_t asked = 0;
        {
            AllocationCount count;
            EXPECT_TRUE(decoder.Feed(row.stream));
            asked = count.Bytes();
        }
        EXPECT_LT(asked, kLimit);
        EXPECT_EQ(sink.contentBytes, row.content);
        EXPECT_EQ(decoder.Finish(), StreamEnd::kCutInBlock);
    }
    // The count sees a reservation as large as a claim.
    {
        AllocationCount count;
        std::string reserved;
        reserved.reserve(kLimit);
        EXPECT_GE(count.Bytes(), kLimit);
    }
}

}  // namespace
}  // namespace tolvane

// Every allocation of this test program goes through these, so that
// AllocationCount sees the decoder's. They hand on to malloc and free, which
// every sanitizer watches; free is called out of line, where the compiler
// cannot mistake it for freeing the memory of a new-expression.
[[gnu::noinline]] static void Release(void* p) noexcept { std::free(p); }
void* operator new(std::size_t size) {
    tolvane::AllocationCount::Note(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    tolvane::AllocationCount::Note(size);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
