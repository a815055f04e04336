#include "core/modulepath.h"

#include <unistd.h>

#include <climits>

namespace tolvane {

std::string ModuleFolderPath(std::string_view name) {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string folder(path, static_cast<size_t>(n));
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return {};
    folder.resize(slash == 0 ? 1 : slash);
    if (name.empty()) return folder;
    if (folder.back() != '/') folder += '/';
    folder += name;
    return folder;
}

}  // namespace tolvane
