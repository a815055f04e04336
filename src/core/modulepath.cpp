/*
 * Finds the executable's folder through /proc/self/exe and decides where LOG.TXT goes: beside the
 * executable when the user may write to that folder, otherwise under the XDG state folder, whose
 * base falls back to the home folder.
 */
#include "core/modulepath.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tolvane {

namespace {
// Tries HOME first, skipping it when it is empty, then the password database entry, and finally
// ".".
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* user = getpwuid(getuid()); user && user->pw_dir) return user->pw_dir;
    return ".";
}
}  // namespace

std::string ModuleFolderPath(std::string_view name) {
    char path[PATH_MAX];
    // One byte is held back because readlink writes no terminator; the string is built from the n
    // bytes it returns.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string folder(path, static_cast<size_t>(n));
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return {};
    // An executable at "/tool" keeps "/" as its folder instead of an empty path.
    folder.resize(slash == 0 ? 1 : slash);
    if (name.empty()) return folder;
    if (folder.back() != '/') folder += '/';
    folder += name;
    return folder;
}

bool IsPortableFolder(const std::string& folder) {
    return !folder.empty() && access(folder.c_str(), W_OK) == 0;
}

std::string StateFolderPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // Relative paths are not valid in XDG_* variables and are ignored.
    std::string base = state && state[0] == '/' ? state : HomeFolder() + "/.local/state";
    return base + "/Tolvane";
}

std::string LogFilePathFor(const std::string& programFolder) {
    if (IsPortableFolder(programFolder)) {
        return programFolder.back() == '/' ? programFolder + "LOG.TXT" : programFolder + "/LOG.TXT";
    }
    return StateFolderPath() + "/LOG.TXT";
}

}  // namespace tolvane
