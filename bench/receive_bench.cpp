// Datagrams per second through the receiver, with every recorded event line
// going to a real LOG.TXT: chat lines (each one is logged), and login
// refreshes against a table of 1000 peers (each one re-sorts the table and
// answers).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/datagram.h"
#include "core/eventlog.h"
#include "core/messenger.h"
#include "noop_host.h"
#include "scratch_folder.h"

namespace {

using namespace tolvane;

struct Receiver {
    ScratchFolder folder;
    SystemClock clock;
    EventLog log{clock, folder.LogPath()};
    NoopHost host;
    Messenger messenger{host, host, host, log, clock};

    Receiver() {
        log.LogEvent(1, "Welcome Tolvane");  // LOG.TXT is created outside the timing
        messenger.SetNickName("bench");
        messenger.Announce();
    }
};

std::string PeerAddress(int i) {
    return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// range(0): 0 for an ASCII line, 1 for a Korean one (through the code page).
void BM_ReceiveChat(benchmark::State& state) {
    Receiver r;
    r.messenger.DatagramArrived(MakeLoginAck("bee"), "10.0.0.7");
    const std::string datagram =
        MakeChat(state.range(0) ? "오늘 회의는 3시에 시작합니다. 402호실에서 봅시다."
                                : "Meeting at three today, see you in room 402.");
    for (auto _ : state) r.messenger.DatagramArrived(datagram, "10.0.0.7");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveChat)->Arg(0)->Arg(1)->ArgName("korean");

// Every peer re-announces itself every 30 seconds: each login request from a
// known address removes its row, appends it anew, sorts, answers and finds
// the chosen partner again.
void BM_ReceiveLoginWith1000Peers(benchmark::State& state) {
    constexpr int kPeers = 1000;
    Receiver r;
    std::vector<std::string> addresses;
    std::vector<std::string> datagrams;
    for (int i = 0; i < kPeers; ++i) {
        addresses.push_back(PeerAddress(i));
        datagrams.push_back(MakeLoginRequest("peer" + std::to_string((i * 7919) % kPeers)));
        r.messenger.DatagramArrived(datagrams.back(), addresses.back());
    }
    r.messenger.Grid().MoveCursor(500);  // a partner chosen in the middle of the table
    int next = 0;
    for (auto _ : state) {
        r.messenger.DatagramArrived(datagrams[next], addresses[next]);
        next = (next + 1) % kPeers;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["rows"] = r.messenger.Grid().RowCount() - 1;
}
BENCHMARK(BM_ReceiveLoginWith1000Peers);

}  // namespace

BENCHMARK_MAIN();
