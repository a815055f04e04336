// Figures for the receiving side alone: one transfer of a large file over a
// loopback TCP connection into IncomingServer, which writes it into a DOWN
// folder (give the folder as the second argument to measure another file
// system, e.g. /dev/shm). The sender writes from memory, so the figure is
// what the receiver can take. Loopback only; nothing else is sent.
//
//   incoming_transfer_bench [MiB=1024] [DOWN-parent]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/blockheader.h"
#include "session/incomingmemo.h"
#include "session/incomingserver.h"

using namespace tolvane;

namespace {

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    QTemporaryDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) + "/tolvane-bench-XXXXXX"
                               : QDir::tempPath() + "/tolvane-bench-XXXXXX");
    const std::string down = dir.filePath("DOWN").toStdString();

    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);

    const int64_t bytes = mib << 20;
    double senderCpu = 0;  // the sending thread's own, to tell the receiver's share
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    std::thread sender([&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        std::string start = MakeFileBlockStart(1, 1, 32 + 10 + bytes, "bench.bin", bytes);
        ::send(fd, start.data(), start.size(), 0);
        std::vector<char> chunk(1 << 20, 'x');
        for (int64_t left = bytes; left > 0;) {
            ssize_t n = ::send(fd, chunk.data(), size_t(std::min<int64_t>(left, chunk.size())), 0);
            if (n <= 0) break;
            left -= n;
        }
        ::close(fd);
        senderCpu = CpuSeconds(RUSAGE_THREAD);
    });

    IncomingServer server(down);
    IncomingMemo handle(QStringLiteral("127.0.0.1"));
    bool ended = false;
    QObject::connect(&handle, &IncomingMemo::ended, [&] {
        ended = true;
        app.quit();
    });
    int connection = ::accept(listener, nullptr, nullptr);
    QElapsedTimer clock;
    clock.start();
    server.Add(connection, &handle);
    app.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    sender.join();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    const double gib = bytes / double(1 << 30);
    ::close(listener);
    std::printf(
        "received %lld MiB into %s in %.2f s: %.0f MB/s; process CPU %.2f s "
        "(sender included) = %.2f s per GiB, receiving side %.2f s per GiB%s\n",
        static_cast<long long>(mib), down.c_str(), seconds, bytes / seconds / 1e6, cpu, cpu / gib,
        (cpu - senderCpu) / gib, ended ? "" : " (not ended!)");
    return ended ? 0 : 1;
}
