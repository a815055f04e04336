#include "app/singleinstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tolvane {

bool IsFirstInstance() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path = runtime && *runtime ? std::string(runtime) + "/EVENT_TOLVANE"
                                           : "/tmp/EVENT_TOLVANE-" + std::to_string(getuid());
    // O_NOFOLLOW: in a shared /tmp the name must not lead us to someone
    // else's file.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;  // no lock can be had: rather run than refuse to start
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    // The descriptor stays open, and the lock held, until the process ends.
    return true;
}

}  // namespace tolvane
