#pragma once
// The folder of the running executable, where LOG.TXT and DOWN live.

#include <string>
#include <string_view>

namespace tolvane {

// The executable's folder without a trailing separator, joined with `name`
// when one is given. Empty when the executable's path cannot be read.
std::string ModuleFolderPath(std::string_view name = {});

}  // namespace tolvane
