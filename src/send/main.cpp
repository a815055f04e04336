// tolvane-send: one transfer (a memo and/or files) to a Tolvane copy over TCP,
// the same bytes the memo window sends. No Qt, no UDP: it never announces
// itself on the network.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/commandlinetool.h"
#include "core/blockheader.h"
#include "core/memorules.h"
#include "core/outgoingtransfer.h"
#include "sockets/blockingsocket.h"

namespace tolvane {
namespace {

using cli::kExitDone;
using cli::kExitFailed;
using cli::UsageError;

constexpr const char* kUsage =
    "Usage: tolvane-send [-m TEXT | -f TEXTFILE] [-p PORT] ADDRESS [FILE...]\n"
    "\n"
    "Sends a memo text and/or files to the Tolvane copy at ADDRESS (a dotted\n"
    "IPv4 address) over TCP port 8124, as the memo window sends them: texts in\n"
    "code page 949 with CR LF line breaks. A text or at least one file is needed.\n"
    "\n"
    "  -m TEXT      the memo text (UTF-8)\n"
    "  -f TEXTFILE  read the memo text from a UTF-8 text file\n"
    "  -p PORT      connect to PORT instead of 8124; for tests only, every\n"
    "               Tolvane copy listens on 8124\n"
    "  --           what follows is ADDRESS and FILEs, even if it begins with '-'\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "A progress bar is drawn on standard error when it is a terminal.\n"
    "\n"
    "Exit status:\n"
    "  0  every byte went out\n"
    "  1  the transfer failed: no connection, a file could not be read, or the\n"
    "     connection broke (the reason is the last line on standard error)\n"
    "  2  the command line is wrong or the text file cannot be read\n";

struct Options : cli::StandardOptions {
    std::optional<std::string> text;
    std::optional<std::string> textFile;
    int port = kTcpPort;
    std::string address;
    std::vector<std::string> files;
};

int ParsePort(const std::string& text) {
    size_t used = 0;
    int port = 0;
    try {
        port = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || port < 1 || port > 65535)
        throw UsageError("'" + text + "' is not a port number");
    return port;
}

Options ParseArguments(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "-m") {
            options.text = value();
        } else if (arg == "-f") {
            options.textFile = value();
        } else if (arg == "-p") {
            options.port = ParsePort(value());
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    if (options.help || options.version) return options;

    if (options.text && options.textFile) throw UsageError("give -m or -f, not both");
    if (positional.empty()) throw UsageError("no ADDRESS given");
    options.address = positional.front();
    options.files.assign(positional.begin() + 1, positional.end());
    in_addr ignored{};
    if (inet_pton(AF_INET, options.address.c_str(), &ignored) != 1)
        throw UsageError("'" + options.address + "' is not a dotted IPv4 address");
    return options;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    // Editors on Windows start UTF-8 files with a byte order mark; it is not
    // part of the text.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

// The peer receives the bare name; the full path only counts towards the
// progress total, as the memo window counts the path it was given.
std::vector<Attachment> AttachmentsFor(const std::vector<std::string>& files) {
    std::vector<Attachment> attachments;
    for (const std::string& file : files) {
        const std::filesystem::path path(file);
        attachments.push_back({std::filesystem::absolute(path).string(), path.filename().string()});
    }
    return attachments;
}

// Keeps the first failure for the exit message; everything else is quiet.
class FailureRecorder final : public TransferObserver {
public:
    void SendStart(int, const std::string&) override {}
    void SendEnd(int) override {}
    void Failed(const std::string& message, const std::string& detail) override {
        if (!reason_.empty()) return;
        const char* what =
            message == kMemoSendFailedText ? "message send failed" : "file send failed";
        reason_ = detail.empty() ? what : std::string(what) + ": " + detail;
    }
    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

// Redraws one line on standard error a few times a second while the files go
// out, from its own thread, reading the transfer's progress counters.
class ProgressBar {
public:
    ProgressBar(const OutgoingTransfer& transfer, int fileCount)
        : transfer_(transfer), fileCount_(fileCount), thread_([this] { Loop(); }) {}
    ~ProgressBar() { Finish(false); }

    void Finish(bool completed) {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
        Draw(completed);
        std::fputc('\n', stderr);
    }

private:
    void Loop() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; }))
            Draw(false);
    }

    void Draw(bool completed) const {
        constexpr int kWidth = 30;
        const int64_t total = transfer_.TotalBytes();
        const int64_t done = transfer_.DoneBytes();
        // A file that grows while it is sent takes done past the total: the
        // bar stops at full instead of drawing a negative remainder.
        int percent = total > 0 ? static_cast<int>(std::clamp(double(done) * 100.0 / double(total),
                                                               0.0, 100.0))
                                : 0;
        if (completed) percent = 100;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%  %.1f / %.1f MiB  file %d/%d ",
                     std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(kWidth - filled), '-').c_str(), percent,
                     double(done) / (1024.0 * 1024.0), double(total) / (1024.0 * 1024.0),
                     transfer_.FileIndex(), fileCount_);
        std::fflush(stderr);
    }

    const OutgoingTransfer& transfer_;
    const int fileCount_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;  // last: starts once everything above is ready
};

// Every byte went out; a receiver closes the connection once the last file
// is on its disk. Waiting for that (a little while at most) lets a script
// that runs right after us find the files there. Nothing the peer might
// still send changes the outcome.
void WaitForThePeerToClose(int fd) {
    constexpr int kPeerCloseWaitMs = 10'000;
    ::shutdown(fd, SHUT_WR);
    char byte;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerCloseWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        if (ReadWithTimeout(fd, &byte, 1, int(left.count())) <= 0) return;
    }
}

int Send(const Options& options) {
    std::string text = options.text.value_or("");
    if (options.textFile) text = ReadTextFile(*options.textFile);
    if (text.empty() && options.files.empty())
        throw UsageError("nothing to send: give a text (-m or -f) or a file");
    // The memo window refuses such a text; the peers are not built for more.
    if (MemoLength(text) > kMaxMemoChars)
        throw UsageError("the text is longer than " + std::to_string(kMaxMemoChars) +
                         " characters");

    OutgoingTransfer transfer(std::move(text), AttachmentsFor(options.files));
    UniqueFd socket = ConnectTcp(options.address, options.port);
    SocketSink sink(socket.Get());
    FailureRecorder recorder;
    const std::atomic<bool> stop{false};

    std::optional<ProgressBar> bar;
    if (!options.files.empty() && isatty(STDERR_FILENO))
        bar.emplace(transfer, static_cast<int>(options.files.size()));
    const TransferResult result = transfer.Run(sink, recorder, stop);
    if (bar) bar->Finish(result == TransferResult::Completed);
    socket.Reset();  // the end of the connection is the end of the stream

    switch (result) {
        case TransferResult::Completed:
            WaitForThePeerToClose(socket.Get());
            return kExitDone;
        case TransferResult::Stopped:
            std::fprintf(stderr, "tolvane-send: stopped\n");
            return kExitFailed;
        case TransferResult::Failed:
            break;
    }
    std::fprintf(stderr, "tolvane-send: %s\n", recorder.Reason().c_str());
    return kExitFailed;
}

int Main(int argc, char** argv) {
    return cli::RunTool({"tolvane-send", TOLVANE_VERSION, kUsage}, argc, argv, ParseArguments, Send);
}

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) { return tolvane::Main(argc, argv); }
