/*
 * Turns the command-line arguments into either an exit code or a filled StartRequest. Options and
 * names are sorted in one pass: help and version print and return 0, and an unknown option returns
 * kExitUsage. Each name is then made absolute and checked by FileToSendProblem. Names that pass go
 * into start.files; the others are reported on standard error and set filesSkipped. A result of
 * nullopt means the program goes on starting with the request.
 */
#include "app/commandline.h"

#include <QFile>
#include <cstdio>
#include <cstring>

#include "app/filestosend.h"

namespace tolvane {

namespace {

constexpr const char* kUsage =
    "Usage: tolvane [--help | --version]\n"
    "       tolvane [--send] [--] FILE...\n"
    "\n"
    "Tolvane is a serverless messenger for the local network. It starts hidden\n"
    "in the notification area (the tray): a left click on its icon lists the\n"
    "peers to write a memo to, a right click opens Chatting, Config and Exit.\n"
    "Copies find each other by UDP broadcast on port 8123; memos with files\n"
    "travel over TCP port 8124. Only one copy runs per user session.\n"
    "\n"
    "Named FILEs are to be sent: Tolvane asks to whom. When a copy already\n"
    "runs, the files are handed to it and this start ends at once. A file\n"
    "that does not exist, and a folder (only files can be sent), is named on\n"
    "standard error and left out. A start that hands files over ends with 0\n"
    "when the running copy took them all, with 1 when a file was left out or\n"
    "the running copy refused them or did not answer; with none of the files\n"
    "left, nothing starts (1). A wrong command line ends with 2.\n"
    "\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "  --send       the FILEs that follow are to be sent (the same as naming\n"
    "               them alone; -- before a name that begins with -)\n"
    "\n"
    "Files: LOG.TXT (the event log) and DOWN (received files) beside the\n"
    "executable when its folder is writable; otherwise\n"
    "$XDG_STATE_HOME/Tolvane/LOG.TXT and the folder Tolvane in the download\n"
    "folder. Settings: $XDG_CONFIG_HOME/Tolvane/Tolvane.conf (LoginID,\n"
    "AnnounceTo). See tolvane(1), tolvane-send(1), tolvane-log(1).\n";

}  // namespace

std::optional<int> HandleCommandLine(int argc, char** argv, StartRequest& start) {
    bool send = false;
    bool optionsEnded = false;
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // A lone "-" has argument[1] == '\0', so it is taken as a file name and not as an option,
        // as is every argument after "--".
        if (optionsEnded || argument[0] != '-' || argument[1] == '\0') {
            arguments.append(QFile::decodeName(argument));
        } else if (std::strcmp(argument, "--") == 0) {
            optionsEnded = true;
        } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(argument, "--version") == 0) {
            std::printf("tolvane %s\n", TOLVANE_VERSION);
            return 0;
        } else if (std::strcmp(argument, "--send") == 0) {
            send = true;
        } else {
            std::fprintf(stderr, "tolvane: unknown argument '%s'; try 'tolvane --help'\n",
                         argument);
            return kExitUsage;
        }
    }
    // The request is reset only once all options are accepted, so the early returns leave the
    // caller's StartRequest untouched.
    start = {};
    // "--send" with no names asks for files interactively instead of failing; without "--send", no
    // names at all also gives nullopt and an empty request.
    if (send && arguments.isEmpty()) {
        start.askForFiles = true;
        return std::nullopt;
    }
    for (const QString& argument : arguments) {
        const QString path = AbsoluteArgumentPath(argument);
        const QString problem = FileToSendProblem(path, argument);
        if (problem.isEmpty()) {
            start.files.append(path);
        } else {
            std::fprintf(stderr, "tolvane: %s\n", qPrintable(problem));
            start.filesSkipped = true;
        }
    }
    // Files were asked for and none can be sent: starting (or handing over
    // nothing) would not do what was asked.
    if (!arguments.isEmpty() && start.files.isEmpty()) return kExitFilesNotHandedOver;
    // Reached when at least one file was kept. With "a.txt missing.txt", files holds a.txt,
    // filesSkipped is true, and the result is still nullopt.
    return std::nullopt;
}

}  // namespace tolvane
