#pragma once
// Where the program keeps its files. Run from a folder the user may write to
// (a build tree, an unpacked folder: portable use), LOG.TXT and DOWN live
// beside the executable. Installed where the user may not write (/usr/bin),
// LOG.TXT goes to $XDG_STATE_HOME/Tolvane (default ~/.local/state/Tolvane)
// and DOWN to the folder Tolvane in the user's download folder (which only
// the Qt side knows how to find).

#include <string>
#include <string_view>

namespace tolvane {

// The executable's folder without a trailing separator, joined with `name`
// when one is given. Empty when the executable's path cannot be read.
std::string ModuleFolderPath(std::string_view name = {});

// Whether the program in `folder` runs portable: the user may write there.
bool IsPortableFolder(const std::string& folder);

// $XDG_STATE_HOME/Tolvane, or ~/.local/state/Tolvane when the variable is
// unset or not an absolute path.
std::string StateFolderPath();

// The LOG.TXT of a program whose executable lies in `programFolder`.
std::string LogFilePathFor(const std::string& programFolder);

}  // namespace tolvane
