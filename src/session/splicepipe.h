#pragma once
// Moves received file content from a socket into the file through a pipe
// (splice), so that the bytes never pass through a buffer of ours: one copy
// less per byte than reading them and writing them out. Each thread that
// serves connections keeps one pipe of its own.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tolvane {

class SplicePipe {
public:
    SplicePipe();
    ~SplicePipe();
    SplicePipe(const SplicePipe&) = delete;
    SplicePipe& operator=(const SplicePipe&) = delete;

    // Makes the pipe at the first call (a thread that never splices holds
    // none). False when none can be made: the caller reads and writes.
    bool Usable();

    struct Moved {
        ssize_t taken = 0;   // from the socket: > 0, 0 at its end, -1 (errno)
        size_t written = 0;  // of those into the file
        int writeError = 0;  // why the rest was not written (errno), else 0
    };
    // Takes up to `limit` bytes that are waiting on the non-blocking socket
    // `from` and writes them to the file `to`. Bytes taken but not written
    // (writeError set) are left in the pipe for Drain.
    Moved Move(int from, int to, size_t limit);
    // Reads up to `n` bytes left in the pipe into `buffer`; the count read.
    // A pipe that cannot be emptied is replaced, so it never hands stale
    // bytes to the next file.
    size_t Drain(char* buffer, size_t n);

private:
    void Open();
    void Close();

    int read_ = -1;
    int write_ = -1;
    size_t capacity_ = 0;
    bool tried_ = false;
};

}  // namespace tolvane
