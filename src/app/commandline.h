#pragma once
// The command line of tolvane:
//
//   tolvane                      starts (or, when a copy runs, does nothing)
//   tolvane [--send] FILE...     the same, with files to send
//   tolvane --help | --version   prints and ends
//
// Everything here runs before the single-instance lock or any socket is
// taken. Named files are checked at once: each one that cannot be sent is
// named on standard error and left out, and the rest go on.

#include <QStringList>
#include <optional>

namespace tolvane {

// What a start that goes on was asked for.
struct StartRequest {
    QStringList files;          // absolute paths of the named files that can be sent
    bool filesSkipped = false;  // some named files were left out (and named)
    // --send named no file (a launcher's "Send files…"): the files are asked
    // for in a dialog before anything else.
    bool askForFiles = false;
};

// Exit statuses of tolvane, beside 0.
inline constexpr int kExitFilesNotHandedOver = 1;
inline constexpr int kExitUsage = 2;

// Returns the exit status when the program must end now (after --help or
// --version, a wrong command line, or files named of which none can be
// sent); otherwise fills `start` and returns nothing.
std::optional<int> HandleCommandLine(int argc, char** argv, StartRequest& start);

}  // namespace tolvane
