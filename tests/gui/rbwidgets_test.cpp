// The drawn panel's clicks, mouse forwarding and file drops, and the Windows
// colour conversion.

#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include "widgets/rbbutton.h"
#include "widgets/rbpanel.h"

using namespace tolvane;

class RbWidgetsTest : public QObject {
    Q_OBJECT

private slots:
    // The value holds blue, green and red from its third byte down. 4227327 is 0x4080FF, so red is
    // 0xFF, green 0x80 and blue 0x40. The fourth byte plays no part.
    void winColoursAreBgr_data() {
        QTest::addColumn<int>("bgr");
        QTest::addColumn<QColor>("rgb");
        QTest::newRow("title bar") << 14933983 << QColor(0xDF, 0xDF, 0xE3);
        QTest::newRow("reply orange") << 4227327 << QColor(0xFF, 0x80, 0x40);
        QTest::newRow("sky blue") << kWinSkyBlue << QColor(166, 202, 240);
        QTest::newRow("high byte ignored") << int(0xFF0000FF) << QColor(0xFF, 0, 0);
    }
    void winColoursAreBgr() {
        QFETCH(int, bgr);
        QFETCH(QColor, rgb);
        QCOMPARE(FromWinColor(bgr), rgb);
    }

    // The panel is 100 wide, so the release at x=150 falls outside it.
    void clickNeedsLeftPressAndReleaseInside() {
        RbPanel panel;
        panel.resize(100, 25);
        QSignalSpy clicks(&panel, &RbPanel::clicked);
        QSignalSpy presses(&panel, &RbPanel::mousePressed);
        QSignalSpy releases(&panel, &RbPanel::mouseReleased);

        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(clicks.count(), 1);
        QTest::mouseClick(&panel, Qt::RightButton, {}, QPoint(10, 10));
        QCOMPARE(clicks.count(), 1);
        QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(150, 10));
        // A left press released outside the panel is not a click, nor is a right click.
        QCOMPARE(clicks.count(), 1);
        // Every button reaches the drag handlers.
        QCOMPARE(presses.count(), 3);
        QCOMPARE(releases.count(), 3);
    }

    void dropsTakeLocalFilesOnly_data() {
        // An empty dropped list means the drop is expected to be refused.
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QStringList>("dropped");  // empty: refused
        // The paths hold a space and Hangul, and the signal is expected to hand them on as local
        // paths, not URLs.
        const QUrl a = QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt"));
        const QUrl b = QUrl::fromLocalFile(QStringLiteral("/tmp/보고서.hwp"));
        const QUrl web(QStringLiteral("https://example.org/x.txt"));
        QTest::newRow("local files in order")
            << true << QList<QUrl>{a, b}
            << QStringList{QStringLiteral("/tmp/a b.txt"), QStringLiteral("/tmp/보고서.hwp")};
        QTest::newRow("web link refused") << true << QList<QUrl>{web} << QStringList();
        // Of a web link and a local file, only the local one is kept.
        QTest::newRow("mixed keeps the local one")
            << true << QList<QUrl>{web, a} << QStringList{QStringLiteral("/tmp/a b.txt")};
        // With file drops turned off, even a local file is refused.
        QTest::newRow("drops off") << false << QList<QUrl>{a} << QStringList();
    }
    void dropsTakeLocalFilesOnly() {
        QFETCH(bool, enabled);
        QFETCH(QList<QUrl>, urls);
        QFETCH(QStringList, dropped);
        RbPanel panel;
        panel.resize(100, 25);
        panel.setAcceptFileDrops(enabled);
        QSignalSpy drops(&panel, &RbPanel::filesDropped);
        QMimeData mime;
        mime.setUrls(urls);

        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&panel, &enter);
        // The drag is accepted exactly when something would be dropped.
        QCOMPARE(enter.isAccepted(), !dropped.isEmpty());
        // The drop is sent even after a refused drag, to check that it then emits nothing.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&panel, &drop);
        if (dropped.isEmpty()) {
            QCOMPARE(drops.count(), 0);
        } else {
            QCOMPARE(drops.count(), 1);
            // The signal's one argument is the list of paths, in the order dropped.
            QCOMPARE(drops.first().first().toStringList(), dropped);
        }
    }

    void buttonClicksAndShowsDisabled() {
        RbButton button(QStringLiteral("SEND"));
        button.resize(78, 25);
        // RbButton's clicks are spied through QAbstractButton::clicked.
        QSignalSpy clicks(&button, &QAbstractButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        // Once the button is disabled, a left click emits no more clicks.
        button.setEnabled(false);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
    }
};

// Creates the QApplication the panel and button need and runs each private slot.
QTEST_MAIN(RbWidgetsTest)
#include "rbwidgets_test.moc"
