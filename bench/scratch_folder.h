/*
 * Makes a uniquely named folder under the system temp directory, hands out a LOG.TXT path inside
 * it, and deletes the folder with everything in it on destruction.
 */
#pragma once
// A folder for a benchmark's LOG.TXT that disappears with the benchmark.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX");
        // mkdtemp fills in the trailing XXXXXX in place; if it fails, path_ stays empty, so
        // LogPath gives a bare "LOG.TXT" and the destructor removes nothing.
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string LogPath() const { return (path_ / "LOG.TXT").string(); }

private:
    std::filesystem::path path_;
};
