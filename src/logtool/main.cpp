// tolvane-log: prints the records of a LOG.TXT oldest first, as UTF-8 text,
// and with -f follows the records the program goes on writing. It only
// reads the file, without a lock, so the program never notices it.

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commandlinetool.h"
#include "core/modulepath.h"
#include "core/ringlogreader.h"

namespace tolvane {
namespace {

using cli::kExitDone;
using cli::kExitFailed;
using cli::UsageError;

// Passed to cli::RunTool together with the tool name and version.
constexpr const char* kUsage =
    "Usage: tolvane-log [-f] [LOGFILE]\n"
    "\n"
    "Prints the records of Tolvane's event log LOGFILE oldest first, one line\n"
    "per record in UTF-8: the time stamp as written, a TAB, the event text.\n"
    "Records never written are skipped. Control characters other than TAB (the\n"
    "line breaks of a memo) print as blanks, so that a record stays one line.\n"
    "\n"
    "  -f         then keep printing new records as the program writes them,\n"
    "             until interrupted (Ctrl+C, SIGINT or SIGTERM)\n"
    "  --         what follows is LOGFILE, even if it begins with '-'\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Without LOGFILE, the log of the program installed with this tool:\n"
    "  LOG.TXT in the folder of tolvane-log, when the program `tolvane` lies in\n"
    "  the same folder and you may write to that folder (a portable copy);\n"
    "  otherwise $XDG_STATE_HOME/Tolvane/LOG.TXT (~/.local/state/Tolvane/LOG.TXT\n"
    "  when XDG_STATE_HOME is not set).\n"
    "\n"
    "The file is only read, without a lock: the program goes on writing to it.\n"
    "\n"
    "Exit status:\n"
    "  0  the records were printed (with -f: stopped by SIGINT or SIGTERM)\n"
    "  1  LOGFILE is not a Tolvane log (missing, unreadable, not 12800000 bytes,\n"
    "     damaged header), or the output could not be written\n"
    "  2  the command line is wrong\n";

// Adds -f and the optional LOGFILE to the standard help and version flags.
struct Options : cli::StandardOptions {
    bool follow = false;
    std::optional<std::string> path;
};

Options ParseArguments(int argc, char** argv) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An argument is LOGFILE when it follows "--", is shorter than two characters (so "-"
        // alone is a path), or does not start with '-'.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            // A second path is a usage error rather than overwriting the first.
            if (options.path) throw UsageError("more than one LOGFILE given");
            options.path = arg;
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "-f") {
            options.follow = true;
        } else {
            // Options are not combined: "-ff" or "-x" is rejected.
            throw UsageError("unknown option " + arg);
        }
    }
    return options;
}

// Event texts carry what peers sent, memo line breaks and whatever else:
// control characters would break the one-line-per-record output or drive
// the terminal, so they print as blanks. TAB stays: it separates the stamp.
std::string OneLine(std::string text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 other than TAB, and DEL 0x7F, become blanks; bytes 0x80 and above are
        // untouched, so UTF-8 sequences survive.
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) c = ' ';
    }
    return text;
}

void Print(const std::vector<RingLogLine>& lines) {
    for (const RingLogLine& line : lines) {
        const std::string text = OneLine(line.text);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
}

// The flag is volatile sig_atomic_t, the type the C standard allows a signal handler to write.
volatile sig_atomic_t stopRequested = 0;

// The handler only sets the flag; the follow loop in Show checks it.
void RequestStop(int) { stopRequested = 1; }

// Without SA_RESTART, so that the signal also cuts the pause short.
void StopOnSignals() {
    // Zero-initialising leaves sa_flags at 0, so the handler runs without SA_RESTART.
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void Pause(long milliseconds) {
    // The milliseconds are split into seconds and nanoseconds: 200 becomes {0, 200000000} and 1500
    // becomes {1, 500000000}.
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // The remaining time is not kept: a signal ends the pause early and the loop then sees the
    // flag.
    nanosleep(&pause, nullptr);
}

int Failed(const std::string& path, const std::string& problem) {
    std::fprintf(stderr, "tolvane-log: %s: not a Tolvane log: %s\n", path.c_str(), problem.c_str());
    return kExitFailed;
}

bool Flushed() {
    // ferror also catches a write failure from an earlier fwrite or fputc that fflush alone would
    // not report.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "tolvane-log: cannot write the output: %s\n", std::strerror(errno));
    return false;
}

int Show(const Options& options) {
    // Without LOGFILE, the default path is derived from the folder this executable lies in.
    const std::string path = options.path ? *options.path : DefaultRingLogPath(ModuleFolderPath());
    RingLogReader reader;
    // Handlers are installed before the first print, so an interrupt during it only sets the flag;
    // the loop then ends with status 0.
    if (options.follow) StopOnSignals();
    if (!reader.Open(path)) return Failed(path, reader.Problem());
    const auto all = reader.ReadAll();
    if (!all) return Failed(path, reader.Problem());
    Print(*all);
    if (!Flushed()) return kExitFailed;
    if (!options.follow) return kExitDone;

    // The program writes its header after each record; a few looks a second
    // are enough for a person watching.
    constexpr long kPollMilliseconds = 200;
    while (!stopRequested) {
        Pause(kPollMilliseconds);
        // The flag is checked again after the pause, so a signal during the sleep exits without
        // one more read.
        if (stopRequested) break;
        const auto news = reader.ReadNew();
        // While following, a read failure ends the tool with status 1, whereas the history window
        // keeps its lines and retries.
        if (!news) return Failed(path, reader.Problem());
        if (news->lapped) {
            // stdout is flushed first, so the warning appears after the lines already printed.
            std::fflush(stdout);
            std::fprintf(stderr,
                         "tolvane-log: the program went round the whole log between two "
                         "looks; records may be missing, going on from the oldest\n");
        }
        Print(news->lines);
        if (!Flushed()) return kExitFailed;
    }
    // Reached only when the stop flag is set.
    return kExitDone;
}

int Main(int argc, char** argv) {
    return cli::RunTool({"tolvane-log", TOLVANE_VERSION, kUsage}, argc, argv, ParseArguments, Show);
}

}  // namespace
}  // namespace tolvane

// All work, including the exit status, is handled by Main inside the namespace.
int main(int argc, char** argv) { return tolvane::Main(argc, argv); }
