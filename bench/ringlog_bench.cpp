// How many recorded event lines per second LOG.TXT takes: through the event
// log as the program writes them, and straight through the ring log near the
// start and near the end of the circle (the cost must not depend on where the
// header points).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/eventlog.h"
#include "core/ringlog.h"
#include "scratch_folder.h"

namespace {

using namespace tolvane;

// A chat line of ordinary length, partly Korean, as the log records it.
const std::string kMessage =
    "C>[홍길동]: 오늘 회의는 3시에 시작합니다. Meeting at three, room 402.";

void BM_LogEventRecorded(benchmark::State& state) {
    ScratchFolder folder;
    SystemClock clock;
    EventLog log(clock, folder.LogPath());
    log.LogEvent(1, "Welcome Tolvane");  // creates the 12.8 MB file outside the timing
    for (auto _ : state) log.LogEvent(1, kMessage);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogEventRecorded);

// Writes records from `first` on, jumping back to `first` after every 500 so
// that all of them stay near that position of the circle.
void BM_RingLogWriteFrom(benchmark::State& state) {
    const int first = static_cast<int>(state.range(0));
    ScratchFolder folder;
    SystemClock clock;
    RingLog ring(clock);
    if (!ring.RingLogOpen(folder.LogPath(), kRingLogRecords)) {
        state.SkipWithError("LOG.TXT could not be created");
        return;
    }
    ring.RingLogWriteIndex(first);
    int written = 0;
    for (auto _ : state) {
        ring.RingLogWrite(ToAnsi(kMessage));
        if (++written % 500 == 0) ring.RingLogWriteIndex(first);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingLogWriteFrom)->Arg(1)->Arg(49499)->ArgName("record");

}  // namespace

BENCHMARK_MAIN();
