// What a login announcement costs the GUI thread as the peer table grows,
// with every peer under one nickname (shown as N, N(2), N(3), ...) or each
// under its own: one more "REQ LOGIN" from a new peer, the re-announcement of
// a known one, and the 30-second tick that expires a whole silent table.
//
// Every peer re-announces itself once per 30 s, so the table's upkeep takes
// (CPU time per re-announcement x peers / 30 s) of one core; the known-peer case
// prints that share as "core_pct".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/datagram.h"
#include "core/eventlog.h"
#include "core/messenger.h"
#include "core/peerage.h"
#include "noop_host.h"
#include "scratch_folder.h"

namespace {

using namespace tolvane;

constexpr double kAnnounceIntervalSeconds = kAnnounceIntervalMs / 1000.0;

// A messenger whose table holds `peers` peers, all called "peer" or each
// "peer<i>", with a chat partner chosen in the middle of the table.
struct Site {
    ScratchFolder folder;
    SystemClock clock;
    EventLog log{clock, folder.LogPath()};
    NoopHost host;
    Messenger messenger{host, host, host, log, clock};
    int peers;
    bool sameNick;

    Site(int peerCount, bool allSameNick) : peers(peerCount), sameNick(allSameNick) {
        messenger.SetNickName("bench");
        messenger.Announce();
        Fill(clock.Now());
        messenger.Grid().MoveCursor(peers / 2);
    }

    // The rows that `peers` announcements leave behind, written straight into
    // the grid: timing the announcements one by one would be the slow part
    // of the setup.
    void Fill(LocalMillis heard) {
        PeerGrid& grid = messenger.Grid();
        std::string time = DayNumberText(heard);
        for (int i = 0; i < peers; ++i) grid.AppendRow(ShownName(i), Address(i), time);
        grid.SortGridByNick();
    }

    std::string Nick(int i) const { return sameNick ? "peer" : "peer" + std::to_string(i); }
    std::string ShownName(int i) const {
        return sameNick && i > 0 ? "peer(" + std::to_string(i + 1) + ")" : Nick(i);
    }
    static std::string Address(int i) {
        return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    }
};

// range(0): peers in the table; range(1): 1 when they all share one nickname.
// The newcomers leave again in batches outside the timing, so the table
// stays within 1% of its size.
void BM_NewPeerLogin(benchmark::State& state) {
    Site site(static_cast<int>(state.range(0)), state.range(1) != 0);
    const std::string login = MakeLoginRequest(site.sameNick ? "peer" : "newcomer");
    const std::string logout = MakeLogout("");
    std::vector<std::string> newcomers;
    for (int i = 0; i < std::max(1, site.peers / 100); ++i)
        newcomers.push_back("10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    size_t next = 0;
    for (auto _ : state) {
        site.messenger.DatagramArrived(login, newcomers[next]);
        if (++next == newcomers.size()) {
            state.PauseTiming();
            for (const std::string& address : newcomers)
                site.messenger.DatagramArrived(logout, address);
            next = 0;
            state.ResumeTiming();
        }
    }
    state.counters["rows"] = site.messenger.Grid().RowCount() - 1;
}

// range(2): 1 for "REQ LOGIN" (answered), 0 for "ACK LOGIN". Every peer in
// turn re-announces itself.
void BM_KnownPeerReannounce(benchmark::State& state) {
    Site site(static_cast<int>(state.range(0)), state.range(1) != 0);
    std::vector<std::string> addresses;
    std::vector<std::string> datagrams;
    for (int i = 0; i < site.peers; ++i) {
        addresses.push_back(Site::Address(i));
        datagrams.push_back(state.range(2) ? MakeLoginRequest(site.Nick(i))
                                           : MakeLoginAck(site.Nick(i)));
    }
    // Visit the peers in a scattered order, as their timers are not in step.
    const int stride = 7919 % site.peers;
    int next = 0;
    std::clock_t start = std::clock();
    for (auto _ : state) {
        site.messenger.DatagramArrived(datagrams[next], addresses[next]);
        next = (next + stride) % site.peers;
    }
    double cpuSeconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    double perAnnouncement = cpuSeconds / static_cast<double>(state.iterations());
    state.counters["rows"] = site.messenger.Grid().RowCount() - 1;
    state.counters["core_pct"] = perAnnouncement * site.peers / kAnnounceIntervalSeconds * 100;
}

// The tick after an hour of silence: every row is stale, and each tick
// removes every other one. Timed from a full table.
void BM_TickExpiresSilentTable(benchmark::State& state) {
    Site site(static_cast<int>(state.range(0)), state.range(1) != 0);
    const LocalMillis longAgo = site.clock.Now() - 2 * kPeerLifetimeMs;
    PeerGrid& grid = site.messenger.Grid();
    for (auto _ : state) {
        state.PauseTiming();
        while (grid.RowCount() > 1) grid.DeleteGridRow(grid.RowCount() - 1);
        site.Fill(longAgo);
        state.ResumeTiming();
        site.messenger.AnnounceTick();
    }
    state.counters["rows_left"] = grid.RowCount() - 1;
}

void PeerTableArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"peers", "same_nick"});
    for (int peers : {1000, 10000})
        for (int same : {1, 0}) b->Args({peers, same});
    b->Unit(benchmark::kMicrosecond);
}

void ReannounceArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"peers", "same_nick", "req"});
    for (int peers : {1000, 10000})
        for (int same : {1, 0})
            for (int req : {0, 1}) b->Args({peers, same, req});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_NewPeerLogin)->Apply(PeerTableArgs);
BENCHMARK(BM_KnownPeerReannounce)->Apply(ReannounceArgs);
BENCHMARK(BM_TickExpiresSilentTable)->Apply(PeerTableArgs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
