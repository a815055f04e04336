// A received file whose writes do not return (a stuck network share, a USB
// stick that hangs) holds up its own connection only: meanwhile another
// transfer arrives whole, datagrams are handled and the GUI thread runs on;
// the stuck connection is simply not read (the sender waits, nothing piles
// up in memory), and once the disk answers again its transfer completes.

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/datagram.h"
#include "core/filesink.h"
#include "recorder.h"
#include "session/incomingmemo.h"
#include "session/outgoingmemo.h"
#include "session/session.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Drops every outgoing datagram and reports a fixed host name and loopback address.
class NoNetwork : public DatagramTransport {
public:
    void SendDatagram(const std::string&, int, const std::string&) override {}
    bool ReadHostName(std::string& name) override {
        name = "testhost";
        return true;
    }
    std::vector<std::string> LocalAddresses() override { return {"127.0.0.1"}; }
};

// Writes to files named "stuck*" wait until the gate opens.
class StuckDisk {
public:
    // Only paths containing "/stuck" get a GatedSink around the real descriptor sink.
    // "DOWN/other.bin" writes directly.
    FileSinkFactory Factory() {
        return [this](int fd, const std::string& path) -> std::unique_ptr<FileSink> {
            auto real = MakeDescriptorSink(fd);
            if (path.find("/stuck") == std::string::npos) return real;
            return std::make_unique<GatedSink>(*this, std::move(real));
        };
    }
    bool WriteWaiting() const { return waiting_; }
    // open_ is set under the mutex before notify_all, so a waiter cannot miss it. The gate never
    // closes again, so repeated calls from the scope guards do nothing more.
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    class GatedSink final : public FileSink {
    public:
        GatedSink(StuckDisk& disk, std::unique_ptr<FileSink> real)
            : disk_(disk), real_(std::move(real)) {}
        // Each write waits until the gate is open, then forwards the whole chunk and returns the
        // real sink's result.
        int Write(std::string_view bytes) override {
            std::unique_lock lock(disk_.mutex_);
            // Set under the lock before waiting, so WriteWaiting is true exactly while a write is
            // held at the closed gate.
            disk_.waiting_ = !disk_.open_;
            disk_.opened_.wait(lock, [this] { return disk_.open_; });
            disk_.waiting_ = false;
            lock.unlock();
            return real_->Write(bytes);
        }
        // Close is not gated.
        int Close() override { return real_->Close(); }

    private:
        StuckDisk& disk_;
        std::unique_ptr<FileSink> real_;
    };

    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    // Atomic because the test thread reads it without taking the mutex.
    std::atomic<bool> waiting_{false};
};

QByteArray Pattern(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Odd multiplier 131, so the pattern repeats only every 256 bytes.
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 131 + seed) & 0xFF);
    return bytes;
}

QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

class SlowDiskTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    NoNetwork network_;

    QString WriteFile(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(dir_.filePath("out"));
        QFile f(dir_.filePath("out/" + name));
        // Returns an empty string if the file cannot be opened or is written short.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
        return f.fileName();
    }

private slots:
    void aStuckFileHoldsUpOnlyItsOwnConnection() {
        StuckDisk disk;
        // Opened again whatever happens, before the session waits for its
        // workers on the way out.
        auto openOnExit = qScopeGuard([&] { disk.Open(); });

        SessionOptions options;
        options.udpPort = 0;
        options.tcpPort = 0;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        options.logFilePath = dir_.filePath("LOG.TXT").toStdString();
        options.transport = &network_;
        options.downFolder = dir_.filePath("DOWN").toStdString();
        // The session opens each received file's sink through this factory, so the gate sits in
        // the receiving path.
        options.receivedFileSink = disk.Factory();
        auto session = std::make_unique<Session>(options);
        // Guards run in reverse order, so this one runs first: the gate opens before the session
        // is destroyed and waits for its workers.
        auto closeFirst = qScopeGuard([&] {
            disk.Open();
            session.reset();
        });
        session->Open();
        std::vector<std::shared_ptr<Recorded>> incoming;
        connect(session.get(), &Session::memoArrived, this,
                [&](InboxMemo* memo) { incoming.push_back(RecordInbox(memo, this)); });
        const quint16 port = session->TransferPort();

        // Far more than the socket buffers and a read buffer hold.
        const QByteArray stuckBytes = Pattern(48 << 20, 1);
        OutgoingMemo stuckSend(QStringLiteral("127.0.0.1"), port);
        QSignalSpy stuckFinished(&stuckSend, &OutgoingMemo::finished);
        stuckSend.Start(QString(), {WriteFile("stuck.bin", stuckBytes)});
        // Once a write waits at the gate, the stuck connection is holding its worker.
        QTRY_VERIFY_WITH_TIMEOUT(disk.WriteWaiting(), 10000);

        // Another transfer, a chat datagram and the GUI thread must all get through while that
        // write stays blocked.
        const QByteArray otherBytes = Pattern(3 << 20, 2);
        OutgoingMemo otherSend(QStringLiteral("127.0.0.1"), port);
        QSignalSpy otherFinished(&otherSend, &OutgoingMemo::finished);
        otherSend.Start(QStringLiteral("meanwhile"), {WriteFile("other.bin", otherBytes)});

        QUdpSocket chat;
        const std::string line = MakeChat("still here");
        chat.writeDatagram(line.data(), qint64(line.size()), QHostAddress::LocalHost,
                           session->DatagramPort());

        QTRY_VERIFY_WITH_TIMEOUT(incoming.size() == 2 && incoming[1]->ended, 10000);
        QCOMPARE(incoming[1]->events, QStringList({"memo meanwhile", "start 1 other.bin",
                                                   "done 1 ok", "ended Complete"}));
        QCOMPARE(Contents(dir_.filePath("DOWN/other.bin")), otherBytes);
        QTRY_COMPARE(otherFinished.count(), 1);
        QTRY_VERIFY(!session->EventLines().empty() &&
                    QString::fromStdString(session->EventLines().back()).contains("still here"));

        // The stuck connection is not read meanwhile: its sender cannot have
        // got rid of its file.
        QVERIFY(disk.WriteWaiting());
        QCOMPARE(stuckFinished.count(), 0);
        // Only the start has been reported. No file end and no memo end can come while its write
        // waits.
        QCOMPARE(incoming[0]->events, QStringList({"start 1 stuck.bin"}));

        disk.Open();
        // Allows 20 s for the rest of the 48 MiB to arrive once writes go through.
        QTRY_VERIFY_WITH_TIMEOUT(incoming[0]->ended, 20000);
        QCOMPARE(incoming[0]->events,
                 QStringList({"start 1 stuck.bin", "done 1 ok", "ended Complete"}));
        // The stored file equals the source byte for byte, so nothing was lost while reading was
        // held.
        QCOMPARE(Contents(dir_.filePath("DOWN/stuck.bin")), stuckBytes);
        QTRY_COMPARE(stuckFinished.count(), 1);
        QCOMPARE(stuckFinished[0][0].value<OutgoingMemo::Result>(),
                 OutgoingMemo::Result::Completed);
    }
};

QTEST_GUILESS_MAIN(SlowDiskTest)
#include "slowdisk_test.moc"
