// Figures for the whole receive path of the main window, over loopback:
//  1. chat datagrams per second that the window handles (checksum, dispatch,
//     event line, list, LOG.TXT record), flat out and paced, with losses;
//  2. the CPU share of the GUI thread while 1000 peers re-announce every
//     30 s and the window answers each with an ACK LOGIN.
// Every socket is on 127.0.0.0/8; nothing leaves the machine.

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <atomic>
#include <cstdio>
#include <thread>

#include "core/datagram.h"
#include "main/formmain.h"
#include "session/session.h"

using namespace tolvane;

namespace {

// Real UDP sends, as the session's own would cost, but nothing past
// loopback: a benchmark never reaches the network. The session's sending
// socket is its own, so a loopback socket of the same kind stands in.
class LoopbackTransport final : public DatagramTransport {
public:
    LoopbackTransport() { socket_.bind(QHostAddress::LocalHost, 0); }
    void SendDatagram(const std::string& address, int port, const std::string& bytes) override {
        const QHostAddress host(QString::fromStdString(address));
        if (!host.isLoopback()) throw SendError("only loopback addresses are reachable: " + address);
        if (socket_.writeDatagram(QByteArray(bytes.data(), qsizetype(bytes.size())), host,
                                  quint16(port)) != qint64(bytes.size()))
            throw SendError(socket_.errorString().toStdString());
    }
    bool ReadHostName(std::string& name) override {
        name = "bench";
        return true;
    }
    std::vector<std::string> LocalAddresses() override { return {"127.0.0.1"}; }

private:
    QUdpSocket socket_;
};

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop (sleeping while idle) until `done` or the deadline.
void Pump(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    check.start(10);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
}

void ChatFlood(Session& session, int count, int ratePerSecond) {
    int handled = 0;
    QElapsedTimer clock;
    qint64 firstNs = -1, lastNs = 0;
    // Each chat datagram handled adds its line to the event list.
    auto connection = QObject::connect(&session, &Session::eventLineAdded, [&](const QString& line) {
        if (!line.contains(QStringLiteral("C<["))) return;
        if (firstNs < 0) firstNs = clock.nsecsElapsed();
        lastNs = clock.nsecsElapsed();
        ++handled;
    });
    const quint16 port = session.DatagramPort();
    const std::string datagram =
        MakeChat("안녕하세요, a chat line of ordinary length for the benchmark");

    std::atomic<bool> sent{false};
    clock.start();
    std::thread sender([&] {
        QUdpSocket socket;
        socket.bind(QHostAddress::LocalHost, 0);
        QByteArray bytes(datagram.data(), qsizetype(datagram.size()));
        QElapsedTimer pace;
        pace.start();
        for (int i = 0; i < count; ++i) {
            if (ratePerSecond > 0) {
                qint64 due = qint64(i) * 1'000'000'000 / ratePerSecond;
                while (pace.nsecsElapsed() < due) std::this_thread::yield();
            }
            socket.writeDatagram(bytes, QHostAddress::LocalHost, port);
        }
        sent = true;
    });
    Pump([&] { return sent || handled >= count; }, 60'000);
    // Once the sender is done, what is still queued arrives within moments:
    // stop when nothing came for a quarter of a second.
    for (int before = -1; before != handled && handled < count;) {
        before = handled;
        Pump([&] { return handled >= count; }, 250);
    }
    sender.join();
    QObject::disconnect(connection);
    double seconds = (lastNs - firstNs) / 1e9;
    std::fflush(stdout);
    std::printf(
        "chat %s: %d sent, %d handled, %d lost; handled %.0f datagrams/s\n",
        ratePerSecond > 0 ? qPrintable(QString("paced at %1/s").arg(ratePerSecond)) : "flat out",
        count, handled, count - handled, seconds > 0 ? handled / seconds : 0.0);
}

void ThousandPeers(Session& session, int seconds) {
    constexpr int kPeers = 1000;
    const quint16 port = session.DatagramPort();
    std::atomic<bool> stop{false};
    std::atomic<int> announcements{0};
    std::thread peers([&] {
        // One socket per peer address, 127.0.1.x .. 127.0.4.x.
        std::vector<std::unique_ptr<QUdpSocket>> sockets;
        std::vector<QByteArray> logins;
        for (int i = 0; i < kPeers; ++i) {
            auto s = std::make_unique<QUdpSocket>();
            s->bind(QHostAddress(QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250)),
                    0);
            sockets.push_back(std::move(s));
            std::string d = MakeLoginRequest("peer" + std::to_string(i));
            logins.emplace_back(d.data(), qsizetype(d.size()));
        }
        // First everyone announces once (the table fills), then each peer
        // re-announces every 30 s: 1000 peers spread evenly over 30 s.
        for (int i = 0; i < kPeers; ++i) {
            sockets[i]->writeDatagram(logins[i], QHostAddress::LocalHost, port);
            QThread::usleep(1000);
        }
        QElapsedTimer t;
        t.start();
        int next = 0;
        while (!stop) {
            qint64 due = qint64(announcements) * 30'000'000'000LL / kPeers;
            if (t.nsecsElapsed() < due) {
                QThread::usleep(500);
                continue;
            }
            sockets[next]->writeDatagram(logins[next], QHostAddress::LocalHost, port);
            next = (next + 1) % kPeers;
            ++announcements;
        }
    });
    Pump([] { return false; }, 3000);  // the first round
    int rows = session.Peers().RowCount() - 1;
    double cpu0 = ThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    int before = announcements;
    Pump([] { return false; }, seconds * 1000);
    double cpu = ThreadCpuSeconds() - cpu0;
    double elapsed = wall.nsecsElapsed() / 1e9;
    int during = announcements - before;
    stop = true;
    peers.join();
    std::printf(
        "1000 peers: %d rows in the table, %d re-announcements in %.1f s (%.1f/s, each "
        "answered by an ACK LOGIN); GUI thread CPU %.3f s = %.2f%% of one core\n",
        rows, during, elapsed, during / elapsed, cpu, 100.0 * cpu / elapsed);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A settings folder of its own: no stored nickname, so no announcement.
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    QApplication app(argc, argv);
    LoopbackTransport transport;
    SessionOptions options;
    options.udpPort = 0;
    options.tcpPort = 0;
    options.listenAddress = QHostAddress(QHostAddress::LocalHost);
    options.logFilePath = dir.filePath("LOG.TXT").toStdString();
    options.transport = &transport;
    Session session(options);
    session.Open();
    TFormMain form(session);
    form.FormCreate();
    form.ChattingClick();  // a visible window: repaints count too

    int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    ChatFlood(session, 100'000, 0);
    for (int rate : {5'000, 10'000, 20'000, 40'000}) ChatFlood(session, rate * 3, rate);
    ThousandPeers(session, seconds);
    return 0;
}
