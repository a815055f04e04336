#pragma once
// Plain blocking TCP over POSIX sockets, for the programs that need no event
// loop: the command-line sender and the tests. IPv4 only, like the messenger.

#include <sys/types.h>

#include <stdexcept>
#include <string>

#include "core/outgoingtransfer.h"

namespace tolvane {

// A connection that could not be made; what() names the address, the port
// and the reason ("cannot connect to 10.0.0.7:8124: Connection refused").
class SocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connect was given up because its stop descriptor became readable.
class ConnectStopped : public SocketError {
public:
    using SocketError::SocketError;
};

// Owns a descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    int Release();
    void Reset();

private:
    int fd_ = -1;
};

// Connects to a dotted IPv4 address ("192.168.0.7"; host names are refused)
// within `timeoutMs`, and returns the socket in blocking mode. When
// `stopFd` is given (an eventfd or the read end of a pipe), the wait ends as
// soon as it becomes readable, with ConnectStopped: a caller on its way out
// need not sit through the time limit of a peer that never answers.
UniqueFd ConnectTcp(const std::string& address, int port, int timeoutMs = 5000, int stopFd = -1);

// Writes to a connected socket. A peer that went away gives a TransferError,
// never a SIGPIPE. File content goes from the page cache to the socket with
// sendfile, without passing through this process.
class SocketSink final : public ByteSink {
public:
    explicit SocketSink(int fd) : fd_(fd) {}
    void Write(const char* data, size_t n) override;
    size_t WriteFromFile(int fileFd, size_t n) override;

private:
    int fd_;
    bool readAndWrite_ = false;  // sendfile refused a file: copy through memory
};

// Waits up to `timeoutMs` for data and reads at most `n` bytes. Returns the
// number read, 0 when the peer closed the connection, -1 on timeout
// (errno ETIMEDOUT) or error (errno as recv left it).
ssize_t ReadWithTimeout(int fd, char* buffer, size_t n, int timeoutMs);

}  // namespace tolvane
