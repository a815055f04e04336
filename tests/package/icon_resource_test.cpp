// The tray and window icon against the icon files that get installed: both
// come from packaging/tolvane.svg, so every size must be there and carry the
// very same pixels. A resource the linker dropped gives an empty icon here.

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QtTest>

#include "main/trayicon.h"

class IconResourceTest : public QObject {
    Q_OBJECT
private slots:
    void offersEveryThemeSize() {
        const QList<QSize> sizes = tolvane::TolvaneIcon().availableSizes();
        for (int n : {16, 22, 24, 32, 48, 64, 128, 256})
            QVERIFY2(sizes.contains(QSize(n, n)), qPrintable(QStringLiteral("%1 px").arg(n)));
    }

    void pixelsMatchTheInstalledPng_data() {
        QTest::addColumn<int>("size");
        for (int n : {16, 22, 24, 32, 48, 64, 128, 256}) QTest::addRow("%dpx", n) << n;
    }
    void pixelsMatchTheInstalledPng() {
        QFETCH(int, size);
        const QString file = QStringLiteral(TOLVANE_ICON_DIR "/%1x%1/tolvane.png").arg(size);
        const QImage installed(file);
        QVERIFY2(!installed.isNull(), qPrintable(file));
        const QImage shown = tolvane::TolvaneIcon()
                                 .pixmap(QSize(size, size))
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(shown.size(), QSize(size, size));
        QVERIFY(shown == installed.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
};

QTEST_MAIN(IconResourceTest)
#include "icon_resource_test.moc"
