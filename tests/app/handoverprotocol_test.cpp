// The request of a hand-over as the running copy reads it: any cut into
// pieces gives the same result, and everything but a well-formed list of
// paths is refused, an oversize claim before its payload is kept.

#include "app/handoverprotocol.h"

#include <QtTest>

using namespace tolvane;
using Status = HandoverRequestReader::Status;

namespace {

QByteArray Request(const QByteArray& payload) {
    // The same framing as the hand-over test: the payload's size in decimal, a newline, then the
    // payload.
    return "TOLVANE-FILES " + QByteArray::number(payload.size()) + "\n" + payload;
}

}  // namespace

class HandoverProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void roundTripInEveryCut_data();
    void roundTripInEveryCut();
    void malformedRequests_data();
    void malformedRequests();
    void oversizeClaimIsRefusedBeforeItsPayload();
    void encoderKeepsToTheLimit();
    void refusalStaysOneLine();
};

void HandoverProtocolTest::roundTripInEveryCut_data() {
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("one file") << QStringList{"/home/ann/report.pdf"};
    QTest::newRow("several, in order") << QStringList{"/b", "/a", "/c/d e.txt"};
    QTest::newRow("Korean, quotes, a line break") << QStringList{
        QString::fromUtf8("/home/민수/보고서.txt"), "/tmp/it's \"here\"", "/tmp/two\nlines"};
    // The reader checks framing and encoding only, so a relative name passes here.
    QTest::newRow("a relative name travels; the server judges it") << QStringList{"notes.txt"};
}

void HandoverProtocolTest::roundTripInEveryCut() {
    QFETCH(QStringList, paths);
    const QByteArray request = EncodeHandoverRequest(paths);
    QVERIFY(!request.isEmpty());
    // Every split into two pieces, and byte by byte.
    for (qsizetype cut = 0; cut <= request.size(); ++cut) {
        HandoverRequestReader reader;
        reader.Feed(QByteArrayView(request).first(cut));
        // At cut == size the whole request goes in the first Feed, and the empty second Feed must
        // still report kComplete.
        QCOMPARE(reader.Feed(QByteArrayView(request).sliced(cut)), Status::kComplete);
        QCOMPARE(reader.Paths(), paths);
    }
    HandoverRequestReader reader;
    for (qsizetype i = 0; i < request.size(); ++i) {
        // Before the last byte the reader must still be waiting, so no proper prefix counts as
        // complete.
        QCOMPARE(reader.CurrentStatus(), Status::kNeedMore);
        reader.Feed(QByteArrayView(request).sliced(i, 1));
    }
    QCOMPARE(reader.CurrentStatus(), Status::kComplete);
    QCOMPARE(reader.Paths(), paths);
}

void HandoverProtocolTest::malformedRequests_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("fault");
    QTest::newRow("not ours") << QByteArray("GET / HTTP/1.0\r\n\r\n") << "not a request for files";
    // 100 bytes with no newline: refused without waiting for the end of the line.
    QTest::newRow("endless first line") << QByteArray(100, 'T') << "not a request for files";
    // An empty, signed or padded size is refused with the same fault text as a size over the
    // limit.
    QTest::newRow("no size") << QByteArray("TOLVANE-FILES \n/a") << "larger than";
    QTest::newRow("size zero") << QByteArray("TOLVANE-FILES 0\n") << "empty";
    QTest::newRow("signed size") << QByteArray("TOLVANE-FILES +3\n/a\0", 20) << "larger than";
    QTest::newRow("blank in size") << QByteArray("TOLVANE-FILES  3\n/a\0", 20) << "larger than";
    QTest::newRow("size over the limit") << QByteArray("TOLVANE-FILES 1048577\n") << "larger than";
    // Every path, the last one too, must end in a NUL.
    QTest::newRow("last path not ended") << Request(QByteArray("/a\0/b", 5)) << "not ended";
    QTest::newRow("empty path") << Request(QByteArray("/a\0\0", 4)) << "empty path";
    QTest::newRow("only a NUL") << Request(QByteArray("\0", 1)) << "empty path";
    QTest::newRow("not UTF-8") << Request(QByteArray("/tmp/\xff\xfe\0", 8)) << "not UTF-8";
    QTest::newRow("bytes beyond the size")
        << QByteArray(Request(QByteArray("/a\0", 3)) + "/b") << "more bytes than announced";
}

void HandoverProtocolTest::malformedRequests() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, fault);
    HandoverRequestReader reader;
    QCOMPARE(reader.Feed(bytes), Status::kMalformed);
    QVERIFY2(reader.Fault().contains(fault), qPrintable(reader.Fault()));
    QVERIFY(reader.Paths().isEmpty());
    // Refused for good: a well-formed request afterwards changes nothing.
    QCOMPARE(reader.Feed(Request(QByteArray("/a\0", 3))), Status::kMalformed);
}

void HandoverProtocolTest::oversizeClaimIsRefusedBeforeItsPayload() {
    HandoverRequestReader reader;
    // Only the header arrives, and the reader refuses at once rather than waiting for 999999999
    // bytes.
    QCOMPARE(reader.Feed("TOLVANE-FILES 999999999\n"), Status::kMalformed);

    // At the limit the payload is awaited; one byte beyond it is refused.
    const QByteArray path = "/" + QByteArray(kMaxHandoverPayloadBytes - 2, 'x') + '\0';
    HandoverRequestReader atLimit;
    QCOMPARE(atLimit.Feed(Request(path)), Status::kComplete);
    QCOMPARE(atLimit.Paths().first().size(), kMaxHandoverPayloadBytes - 1);
}

void HandoverProtocolTest::encoderKeepsToTheLimit() {
    // An empty list encodes to an empty request, which is the encoder's way of refusing.
    QVERIFY(EncodeHandoverRequest({}).isEmpty());
    // 1024 paths of 1023 bytes and their NULs fill the limit exactly.
    QStringList paths(1024, "/" + QString(1022, 'n'));
    QVERIFY(!EncodeHandoverRequest(paths).isEmpty());
    // Three more bytes push the request over the limit, so the encoder returns empty.
    paths.append("/x");
    QVERIFY(EncodeHandoverRequest(paths).isEmpty());
}

void HandoverProtocolTest::refusalStaysOneLine() {
    const QByteArray refusal = EncodeHandoverRefusal("no such file: /tmp/two\nlines\r");
    // Each line feed and carriage return becomes a blank, so the reason cannot end the line early.
    // Only the final newline ends the reply.
    QCOMPARE(refusal, QByteArray("REFUSED no such file: /tmp/two lines \n"));
}

QTEST_GUILESS_MAIN(HandoverProtocolTest)
#include "handoverprotocol_test.moc"
