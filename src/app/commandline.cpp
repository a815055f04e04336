#include "app/commandline.h"

#include <cstdio>
#include <cstring>

namespace tolvane {

namespace {

constexpr const char* kUsage =
    "Usage: tolvane [--help | --version]\n"
    "\n"
    "Tolvane is a serverless messenger for the local network. It starts hidden\n"
    "in the notification area (the tray): a left click on its icon lists the\n"
    "peers to write a memo to, a right click opens Chatting, Config and Exit.\n"
    "Copies find each other by UDP broadcast on port 8123; memos with files\n"
    "travel over TCP port 8124. Only one copy runs per user session.\n"
    "\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "Files: LOG.TXT (the event log) and DOWN (received files) beside the\n"
    "executable when its folder is writable; otherwise\n"
    "$XDG_STATE_HOME/Tolvane/LOG.TXT and the folder Tolvane in the download\n"
    "folder. Settings: $XDG_CONFIG_HOME/Tolvane/Tolvane.conf (LoginID,\n"
    "AnnounceTo). See tolvane(1), tolvane-send(1), tolvane-log(1).\n";

}  // namespace

std::optional<int> HandleCommandLine(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tolvane %s\n", TOLVANE_VERSION);
        return 0;
    }
    std::fprintf(stderr, "tolvane: unknown argument '%s'; try 'tolvane --help'\n", argv[1]);
    return 2;
}

}  // namespace tolvane
