/*
 * Gives a benchmark one object that serves at once as datagram transport, announce timer and
 * messenger view, so a messenger can be built and driven with no network, tick or user behind it;
 * every view and timer hook does nothing.
 */
#pragma once
// A network, tick and user that do nothing, for benchmarks that measure the
// messenger alone.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/messengerports.h"

namespace tolvane {

class NoopHost final : public DatagramTransport, public AnnounceTimer, public MessengerView {
public:
    // Passes the datagram's bytes to DoNotOptimize so the compiler cannot drop the work of
    // building them, though nothing is sent.
    void SendDatagram(const std::string&, int, const std::string& bytes) override {
        benchmark::DoNotOptimize(bytes.data());
    }
    // Always succeeds with one fixed name, and LocalAddresses always reports one address.
    bool ReadHostName(std::string& name) override {
        name = "benchhost";
        return true;
    }
    std::vector<std::string> LocalAddresses() override { return {"10.0.0.5"}; }
    void RestartAnnounceTimer() override {}
    void ShowMessage(const std::string&) override {}
    void BringUpMainWindow() override {}
    void OpenReceivedMemo(const std::string&, const std::string&, const std::string&) override {}
    void RefreshTrayIcon() override {}
    void StatusPanelChanged(int) override {}
    void PartnerChanged() override {}
};

}  // namespace tolvane
