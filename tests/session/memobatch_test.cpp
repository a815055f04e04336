// One memo to several peers, on loopback: every peer gets its own memo (by
// datagram or by transfer, the same rule as for one), a peer that refuses
// fails alone, and no more than four transfers run at once. Peers are
// loopback addresses 127.0.0.x, each with a listener of its own on the
// same port; datagrams are captured, never sent.

#include "session/memobatch.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "core/datagram.h"
#include "session/outgoingmemo.h"
#include "capturingtransport.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {


// A peer's transfer port: keeps every byte each connection brings, or
// accepts and reads nothing (a peer that is busy).
class Receiver : public QObject {
public:
    Receiver(const QString& address, quint16 port, bool reads) : reads_(reads) {
        QVERIFY(server_.listen(QHostAddress(address), port));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++accepted;
                auto bytes = std::make_shared<QByteArray>();
                if (!reads_) {
                    s->setReadBufferSize(1);
                    continue;
                }
                connect(s, &QTcpSocket::readyRead, s, [s, bytes] { *bytes += s->readAll(); });
                connect(s, &QTcpSocket::disconnected, this, [this, s, bytes] {
                    *bytes += s->readAll();
                    streams << *bytes;
                    s->deleteLater();
                });
            }
        });
    }
    quint16 Port() const { return server_.serverPort(); }
    int accepted = 0;
    QList<QByteArray> streams;

private:
    QTcpServer server_;
    bool reads_;
};

}  // namespace

class MemoBatchTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    CapturingTransport transport_;

    std::unique_ptr<Session> MakeSession(quint16 peerPort) {
        SessionOptions options;
        options.udpPort = 0;
        options.tcpPort = 0;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        options.logFilePath = dir_.filePath("LOG.TXT").toStdString();
        options.transport = &transport_;
        options.downFolder = dir_.filePath("DOWN").toStdString();
        options.peerTransferPort = peerPort;
        auto session = std::make_unique<Session>(options);
        session->Open();
        return session;
    }

    QString WriteFile(const QString& name, qsizetype size) {
        QFile f(dir_.filePath(name));
        if (!f.open(QIODevice::WriteOnly)) return {};
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i) bytes[i] = char(i * 7);
        f.write(bytes);
        return f.fileName();
    }

    static quint16 FreePort() {
        QTcpServer probe;
        probe.listen(QHostAddress("127.0.0.2"), 0);
        return probe.serverPort();
    }

private slots:
    void aRefusingPeerFailsAloneAndTheOthersGetTheirOwnMemo() {
        const quint16 port = FreePort();
        Receiver bob("127.0.0.2", port, true), carol("127.0.0.3", port, true);
        // 127.0.0.4 has nothing listening: its connection is refused.
        auto session = MakeSession(port);
        const QString file = WriteFile("report.bin", 300'000);
        MemoBatch* batch = session->SendMemoToPeers(
            {{"bob", "127.0.0.2", true}, {"dave", "127.0.0.4", true}, {"carol", "127.0.0.3", true}},
            QStringLiteral("for all"), {file});
        QVERIFY(batch);
        // The batch goes once its end has been delivered: keep what it says.
        std::vector<MemoBatch::Recipient> r;
        int failedCount = -1;
        connect(batch, &MemoBatch::finished, this, [&] {
            r = batch->Recipients();
            failedCount = batch->FailedCount();
        });
        QTRY_COMPARE_WITH_TIMEOUT(r.size(), size_t(3), 10000);
        using State = MemoBatch::Recipient::State;
        QCOMPARE(r[0].state, State::Sent);
        QCOMPARE(r[1].state, State::Failed);
        QVERIFY2(r[1].error.contains("127.0.0.4"), qPrintable(r[1].error));
        QCOMPARE(r[2].state, State::Sent);
        QCOMPARE(failedCount, 1);

        // Each of the two got the same stream, as if sent to it alone.
        QTRY_COMPARE_WITH_TIMEOUT(bob.streams.size() + carol.streams.size(), 2, 5000);
        QCOMPARE(bob.streams[0], carol.streams[0]);
        QFile sent(file);
        QVERIFY(sent.open(QIODevice::ReadOnly));
        QVERIFY(bob.streams[0].endsWith(sent.readAll()));
        // One event line per peer.
        QStringList lines;
        for (const std::string& l : session->EventLines()) lines << QString::fromStdString(l);
        QCOMPARE(lines.filter("T>[").size(), 3);
        QCOMPARE(lines.filter("failed").size(), 1);
    }

    void shortMemosGoAsOneDatagramToEachPeer() {
        auto session = MakeSession(FreePort());
        transport_.sent.clear();
        MemoBatch* batch = session->SendMemoToPeers(
            {{"bob", "10.9.0.2", true}, {"carol", "10.9.0.3", true}}, QStringLiteral("hi"), {});
        QVERIFY(batch);
        QVERIFY(batch->Finished());
        QCOMPARE(transport_.sent.size(), size_t(2));
        QVERIFY(QString::fromStdString(transport_.sent[0]).startsWith("10.9.0.2 REQ MEMO "));
        QVERIFY(QString::fromStdString(transport_.sent[1]).startsWith("10.9.0.3 REQ MEMO "));
        // Nothing to send, or too much: no batch at all.
        QVERIFY(!session->SendMemoToPeers({{"bob", "10.9.0.2", true}}, QString(), {}));
    }

    void noMoreThanFourTransfersRunAtOnce() {
        const quint16 port = FreePort();
        // Six busy peers that read nothing: every transfer blocks once the
        // socket buffers are full, so the running ones stay running.
        std::vector<std::unique_ptr<Receiver>> peers;
        std::vector<PeerEntry> entries;
        for (int i = 0; i < 6; ++i) {
            const QString address = QString("127.0.0.%1").arg(10 + i);
            peers.push_back(std::make_unique<Receiver>(address, port, false));
            entries.push_back({QString("p%1").arg(i), address, true});
        }
        auto session = MakeSession(port);
        const QString big = WriteFile("big.bin", 64 << 20);
        MemoBatch* batch = session->SendMemoToPeers(entries, QString(), {big});
        QVERIFY(batch);
        auto accepted = [&] {
            int n = 0;
            for (auto& p : peers) n += p->accepted;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(accepted(), MemoBatch::kMaxParallelTransfers, 5000);
        QCOMPARE(session->RunningSends(), MemoBatch::kMaxParallelTransfers);
        // The rest wait for a place, and stopping ends them all.
        int failedCount = -1;
        connect(batch, &MemoBatch::finished, this,
                [&] { failedCount = batch->FailedCount(); });
        batch->Stop();
        QTRY_VERIFY_WITH_TIMEOUT(failedCount >= 0, 5000);
        QCOMPARE(accepted(), MemoBatch::kMaxParallelTransfers);
        QCOMPARE(failedCount, 6);
    }
};

QTEST_GUILESS_MAIN(MemoBatchTest)
#include "memobatch_test.moc"
