#pragma once
// What the command-line tools (tolvane-send, tolvane-log) have in common:
// their exit statuses, the error for a wrong command line, and a main() that
// answers --help and --version and turns every error into one line on
// standard error and an exit status.

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace tolvane::cli {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A command-line mistake: reported with a hint to --help, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The options every tool takes; a tool's own options derive from these.
struct StandardOptions {
    bool help = false;
    bool version = false;
};

struct ToolInfo {
    const char* name;     // as the tool is called, also the prefix of its messages
    const char* version;
    const char* usage;    // the --help text
};

// Parses the command line with `parse` (int, char** -> options), answers
// --help and --version, otherwise returns what `run` (options -> status)
// returns. A UsageError gives status 2, any other exception status 1.
template <typename Parse, typename Run>
int RunTool(const ToolInfo& tool, int argc, char** argv, Parse parse, Run run) {
    try {
        const auto options = parse(argc, argv);
        if (options.help) {
            std::fputs(tool.usage, stdout);
            return kExitDone;
        }
        if (options.version) {
            std::printf("%s %s\n", tool.name, tool.version);
            return kExitDone;
        }
        return run(options);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s (see --help)\n", tool.name, e.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", tool.name, e.what());
        return kExitFailed;
    }
}

}  // namespace tolvane::cli
