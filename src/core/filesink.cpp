#include "core/filesink.h"

#include <unistd.h>

#include <cerrno>

namespace tolvane {
namespace {

class DescriptorSink final : public FileSink {
public:
    explicit DescriptorSink(int fd) : fd_(fd) {}
    ~DescriptorSink() override { Close(); }

    int Write(std::string_view bytes) override {
        const char* data = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, data, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            // A regular file that takes nothing is full; do not spin on it.
            if (n == 0) return ENOSPC;
            data += n;
            left -= static_cast<size_t>(n);
        }
        return 0;
    }

    int Close() override {
        if (fd_ < 0) return 0;
        const int fd = fd_;
        fd_ = -1;
        // On Linux the descriptor is gone even when close fails, so no retry;
        // EINTR says nothing about the data.
        if (::close(fd) != 0 && errno != EINTR) return errno;
        return 0;
    }

    int Descriptor() const override { return fd_; }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<FileSink> MakeDescriptorSink(int fd) {
    return std::make_unique<DescriptorSink>(fd);
}

}  // namespace tolvane
