#pragma once
// The command line of tolvane. With no arguments the program starts as
// always; --help and --version print and end before the single-instance
// lock or any socket is taken.

#include <optional>

namespace tolvane {

// Handles --help, --version and unknown arguments: returns the exit status
// when the program must end now, nothing when it should start.
std::optional<int> HandleCommandLine(int argc, char** argv);

}  // namespace tolvane
