// The progress panel's percentage and line for any pair of figures: those
// of a received transfer come from the peer's headers, hostile ones
// included, and must still give a defined, sensible text.

#include "memo/progresstext.h"

#include <QtTest>
#include <limits>

using namespace tolvane;

// Every row checks ProgressPercent and ProgressLine against the same pair of figures.
class ProgressTextTest : public QObject {
    Q_OBJECT

private slots:
    void progressLine_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("line");
        constexpr qint64 kMax = std::numeric_limits<qint64>::max();
        constexpr qint64 kMin = std::numeric_limits<qint64>::min();
        // This name has sixty characters, the last ten of them digits; the expected line keeps the
        // first fifty.
        const QString sixty = QString(50, 'n') + "0123456789";
        // With a total of zero or below, the percentage is 0 and both sizes show as 0K.
        QTest::newRow("total unknown")
            << "a.txt" << qint64(0) << qint64(0) << 0 << "a.txt [00%] (0K/0K)";
        QTest::newRow("negative total")
            << "a.txt" << qint64(5) << qint64(-1) << 0 << "a.txt [00%] (0K/0K)";
        QTest::newRow("half") << "a.txt" << qint64(1536) << qint64(3072) << 50
                              << "a.txt [50%] (1K/3K)";
        // 1023 of 1024 bytes is 99.9%, shown as 99, and 1023 bytes show as 0K: both figures are
        // cut, not rounded.
        QTest::newRow("truncated, not rounded")
            << "a.txt" << qint64(1023) << qint64(1024) << 99 << "a.txt [99%] (0K/1K)";
        QTest::newRow("whole") << "b.png" << qint64(2048) << qint64(2048) << 100
                               << "b.png [100%] (2K/2K)";
        // The percentage has at least two digits: 1% shows as 01, and 100% as 100.
        QTest::newRow("60-character name")
            << sixty << qint64(1) << qint64(100) << 1 << QString(50, 'n') + " [01%] (0K/0K)";
        // 2^61 × 100 does not fit in 64 bits, yet half is expected. 2^61 bytes is
        // 2251799813685248K.
        QTest::newRow("beyond 64-bit products")
            << "x" << (qint64(1) << 61) << (qint64(1) << 62) << 50
            << "x [50%] (2251799813685248K/4503599627370496K)";

        // Figures a peer's header can bring about, and what no sane one does.
        QTest::newRow("done a little above the total")
            << "x" << qint64(3072) << qint64(2048) << 100 << "x [100%] (3K/2K)";
        QTest::newRow("done far above the total: no int holds the quotient")
            << "x" << (qint64(1) << 40) << qint64(1) << 100 << "x [100%] (1073741824K/0K)";
        // The largest qint64 divided by 1024 is 9007199254740991K.
        QTest::newRow("largest done over a total of one")
            << "x" << kMax << qint64(1) << 100 << "x [100%] (9007199254740991K/0K)";
        QTest::newRow("largest done and total")
            << "x" << kMax << kMax << 100 << "x [100%] (9007199254740991K/9007199254740991K)";
        QTest::newRow("one byte of the largest total")
            << "x" << qint64(1) << kMax << 0 << "x [00%] (0K/9007199254740991K)";
        QTest::newRow("largest done, smallest total")
            << "x" << kMax << kMin << 0 << "x [00%] (9007199254740991K/0K)";
        // A negative done or total gives 0%, and a negative figure shows as 0K.
        QTest::newRow("smallest done over a total of one")
            << "x" << kMin << qint64(1) << 0 << "x [00%] (0K/0K)";
        QTest::newRow("negative done, positive total")
            << "x" << qint64(-5000) << qint64(10240) << 0 << "x [00%] (0K/10K)";
        QTest::newRow("negative total of kilobytes")
            << "x" << qint64(4096) << qint64(-4096) << 0 << "x [00%] (4K/0K)";
        QTest::newRow("both smallest") << "x" << kMin << kMin << 0 << "x [00%] (0K/0K)";
    }
    void progressLine() {
        QFETCH(QString, name);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        QFETCH(QString, line);
        QCOMPARE(ProgressPercent(done, total), percent);
        QCOMPARE(ProgressLine(name, done, total), line);
    }
};

// Runs without a GUI application, as only text is computed.
QTEST_GUILESS_MAIN(ProgressTextTest)
#include "progresstext_test.moc"
