/*
 * Moves socket bytes into a file through a kernel pipe made on first use. Usable opens it once.
 * Move splices from the socket into the pipe and on into the file. Drain reads back what the file
 * refused, so the caller can handle those bytes itself. The two descriptors and the capacity are
 * the state these share, and Close puts them back to -1.
 */
#include "session/splicepipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tolvane {
namespace {
// As large as an unprivileged process may make it (fs.pipe-max-size is
// 1 MiB by default): fewer calls per megabyte.
constexpr int kWantedPipeBytes = 1 << 20;
}  // namespace

SplicePipe::SplicePipe() = default;

bool SplicePipe::Usable() {
    if (!tried_) {
        tried_ = true;
        Open();
    }
    return read_ >= 0;
}

SplicePipe::~SplicePipe() { Close(); }

void SplicePipe::Open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_ = ends[0];
    write_ = ends[1];
    ::fcntl(write_, F_SETPIPE_SZ, kWantedPipeBytes);  // a smaller pipe works too
    const int size = ::fcntl(write_, F_GETPIPE_SZ);
    // When the size cannot be read back, 64 KiB is assumed; Move never takes more than this per
    // call.
    capacity_ = size > 0 ? size_t(size) : 65536;
}

void SplicePipe::Close() {
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
    read_ = write_ = -1;
}

SplicePipe::Moved SplicePipe::Move(int from, int to, size_t limit) {
    Moved moved;
    do {
        // Capping at capacity keeps every taken byte inside the pipe: with a limit of 4 MiB and a
        // 1 MiB pipe, one call moves at most 1 MiB.
        moved.taken = ::splice(from, nullptr, write_, nullptr, std::min(limit, capacity_),
                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (moved.taken < 0 && errno == EINTR);
    if (moved.taken <= 0) return moved;
    // A splice may write fewer bytes than asked, so it repeats until all taken bytes reach the
    // file or one fails.
    while (moved.written < size_t(moved.taken)) {
        const ssize_t n = ::splice(read_, nullptr, to, nullptr, size_t(moved.taken) - moved.written,
                                   SPLICE_F_MOVE);
        if (n > 0) {
            moved.written += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A file that takes nothing is full; do not spin on it.
            moved.writeError = n == 0 ? ENOSPC : errno;
            break;
        }
    }
    return moved;
}

size_t SplicePipe::Drain(char* buffer, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t k = ::read(read_, buffer + got, n - got);
        if (k > 0) {
            got += size_t(k);
        } else if (k < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    // A short count gives a fresh, empty pipe. If that Open fails, read_ stays -1 and later Usable
    // calls return false without retrying, since tried_ remains set.
    if (got < n) {
        Close();
        Open();
    }
    return got;
}

}  // namespace tolvane
