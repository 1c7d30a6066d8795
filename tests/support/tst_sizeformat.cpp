#include <QtTest>

#include "support/sizeformat.h"

// Byte counts in binary and decimal units, the volume tooltip and shares.
class TestSizeFormat : public QObject {
    Q_OBJECT

private slots:
    void binary_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("bytes") << qint64(1023) << "1,023 B";
        QTest::newRow("one KiB") << qint64(1024) << "1.00 KiB";
        QTest::newRow("example") << qint64(1363148800) << "1.27 GiB";
        QTest::newRow("two digits") << qint64(13631488) << "13.0 MiB";
        QTest::newRow("three digits") << qint64(500) * 1024 * 1024 << "500 MiB";
        QTest::newRow("carry to the next unit") << qint64(1023) * 1024 + 1000 << "1.00 MiB";
        QTest::newRow("tebibytes") << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5.00 TiB";
        QTest::newRow("negative") << qint64(-5) << "0 B";
    }

    void binary()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(binarySizeText(bytes), text);
    }

    void exact()
    {
        QCOMPARE(exactSizeText(1363148800), QStringLiteral("1.27 GiB (1,363,148,800 バイト)"));
        QCOMPARE(exactSizeText(12), QStringLiteral("12 B (12 バイト)"));
    }

    void decimal_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(999) << "999 B";
        QTest::newRow("gigabytes") << qint64(120) * 1000 * 1000 * 1000 << "120 GB";
        QTest::newRow("one decimal below 10") << qint64(3500) * 1000 * 1000 << "3.5 GB";
        QTest::newRow("megabytes") << qint64(800) * 1000 * 1000 << "800 MB";
        QTest::newRow("carry") << qint64(999600) * 1000 * 1000 << "1.0 TB";
    }

    void decimal()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(decimalSizeText(bytes), text);
    }

    void volumeUsage()
    {
        const qint64 gb = 1000LL * 1000 * 1000;
        QCOMPARE(volumeUsageText(500 * gb, 380 * gb), QStringLiteral("使用済み 120 GB / 500 GB (空き 380 GB)"));
        // More free than total (a quota report) is not a negative use.
        QCOMPARE(volumeUsageText(10 * gb, 20 * gb), QStringLiteral("使用済み 0 B / 10 GB (空き 20 GB)"));
    }

    void share()
    {
        QCOMPARE(shareText(0.125), QStringLiteral("12.5 %"));
        QCOMPARE(shareText(1.0), QStringLiteral("100.0 %"));
        QCOMPARE(shareText(0.0004), QStringLiteral("0.0 %"));
    }
};

QTEST_APPLESS_MAIN(TestSizeFormat)
#include "tst_sizeformat.moc"
