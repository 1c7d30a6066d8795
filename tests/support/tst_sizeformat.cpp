/*
 * Checks the functions that turn byte counts into display text, against exact strings: binary
 * units (KiB), the views' 1024-based KB, MB and so on, decimal units, the volume texts and shares.
 * A slot ending in _data fills the table for the slot named without that ending, which runs once
 * per row; the others hold their few cases inline. Grouping commas, the number of decimals, the
 * space before the unit and the Japanese labels are part of what is compared, so a change to one
 * of them fails here.
 */
#include <QtTest>

#include <limits>

#include "support/shell.h"
#include "support/sizeformat.h"

// Byte counts in binary and decimal units, the volume tooltip and shares.
class TestSizeFormat : public QObject {
    Q_OBJECT

private slots:
    void binary_data()
    {
        // Cells must have exactly the column's type, hence the qint64 casts on plain numbers; a
        // string literal is turned into a QString by QTest itself.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("bytes") << qint64(1023) << "1,023 B";
        QTest::newRow("one KiB") << qint64(1024) << "1.00 KiB";
        QTest::newRow("example") << qint64(1363148800) << "1.27 GiB";
        // Three significant digits are kept: 1.27, 13.0, 500. Below 1,024 the count is printed
        // whole, with no decimals.
        QTest::newRow("two digits") << qint64(13631488) << "13.0 MiB";
        QTest::newRow("three digits") << qint64(500) * 1024 * 1024 << "500 MiB";
        // 1,048,552 bytes are 1,023.98 KiB, which would round to 1,024 KiB; the text moves on to
        // 1.00 MiB instead.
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

    // The two units of the views: whole kilobytes rounded up, or the unit
    // that suits the value (1024-based, one decimal, up to TB).
    void unit_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("kilobytes");
        QTest::addColumn<QString>("automatic");
        // As qint64, so that the products below are worked out in 64 bits; tib is 2^40 and would
        // not fit an int.
        const qint64 kib = 1024;
        const qint64 tib = kib * kib * kib * kib;
        QTest::newRow("zero") << qint64(0) << "0 KB"
                              << "0 B";
        QTest::newRow("one byte") << qint64(1) << "1 KB"
                                  << "1 B";
        QTest::newRow("1023") << qint64(1023) << "1 KB"
                              << "1,023 B";
        QTest::newRow("1024") << qint64(1024) << "1 KB"
                              << "1.0 KB";
        // Kilobytes round up, so one byte past 1,024 already gives 2 KB, while the automatic text
        // rounds to the nearest tenth: 1.001 is 1.0 KB.
        QTest::newRow("1025") << qint64(1025) << "2 KB"
                              << "1.0 KB";
        QTest::newRow("one and a half KB") << qint64(1536) << "2 KB"
                                           << "1.5 KB";
        // 1,023.999 KB would round to 1,024.0, so the automatic text carries to 1.0 MB; the row
        // below, at 1,023.899, rounds to 1,023.9 and stays in KB.
        QTest::newRow("just below 1 MB") << kib * kib - 1 << "1,024 KB"
                                         << "1.0 MB";
        QTest::newRow("1023.9 KB") << qint64(1023) * kib + 921 << "1,024 KB"
                                   << "1,023.9 KB";
        QTest::newRow("1 MB") << kib * kib << "1,024 KB"
                              << "1.0 MB";
        QTest::newRow("4.5 GB") << qint64(4831838208) << "4,718,592 KB"
                                << "4.5 GB";
        QTest::newRow("1 TB") << tib << "1,073,741,824 KB"
                              << "1.0 TB";
        QTest::newRow("just below 1 TB") << tib - 1 << "1,073,741,824 KB"
                                         << "1.0 TB";
        QTest::newRow("1023.5 GB") << tib - 512 * kib * kib << "1,073,217,536 KB"
                                   << "1,023.5 GB";
        QTest::newRow("5 TB") << 5 * tib << "5,368,709,120 KB"
                              << "5.0 TB";
        // Past the terabytes the count of TB grows: no unit beyond.
        QTest::newRow("1 PB sparse file") << 1024 * tib << "1,099,511,627,776 KB"
                                          << "1,024.0 TB";
        QTest::newRow("1 EB sparse file") << 1024 * 1024 * tib << "1,125,899,906,842,624 KB"
                                          << "1,048,576.0 TB";
        // 2^63 - 1 rounds up to 2^53 KB. Rounding up by adding 1,023 before the division would
        // overflow here, so this row guards against that shortcut.
        QTest::newRow("largest count") << std::numeric_limits<qint64>::max() << "9,007,199,254,740,992 KB"
                                       << "8,388,608.0 TB";
    }

    void unit()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, kilobytes);
        QFETCH(QString, automatic);
        QCOMPARE(kilobyteSizeText(bytes), kilobytes);
        QCOMPARE(sizeTextIn(bytes, SizeUnit::Kilobytes), kilobytes);
        QCOMPARE(automaticSizeText(bytes), automatic);
        QCOMPARE(sizeTextIn(bytes, SizeUnit::Automatic), automatic);
        // The list's text of every earlier version is the kilobyte text.
        QCOMPARE(sizeText(bytes), kilobytes);
    }

    void exactInUnit()
    {
        QCOMPARE(exactSizeTextIn(4831838208, SizeUnit::Automatic), QStringLiteral("4.5 GB (4,831,838,208 バイト)"));
        QCOMPARE(exactSizeTextIn(1023, SizeUnit::Automatic), QStringLiteral("1,023 B (1,023 バイト)"));
        // In kilobytes the tooltip keeps its binary figure.
        QCOMPARE(exactSizeTextIn(1363148800, SizeUnit::Kilobytes), QStringLiteral("1.27 GiB (1,363,148,800 バイト)"));
    }

    void volumeSpace()
    {
        const qint64 gib = 1024LL * 1024 * 1024;
        // The arguments are size, free and available, in that order: used is 252 - 231 = 21, and
        // the free line shows the third value, 81, not the second.
        QCOMPARE(volumeSpaceText(252 * gib, 231 * gib, 81 * gib, SizeUnit::Automatic),
            QStringLiteral("サイズ: 252.0 GB\n使用済み: 21.0 GB\n空き (利用可能): 81.0 GB"));
        QCOMPARE(volumeSpaceText(4 * gib, 3 * gib, 2 * gib, SizeUnit::Kilobytes),
            QStringLiteral("サイズ: 4,194,304 KB\n使用済み: 1,048,576 KB\n空き (利用可能): 2,097,152 KB"));
        // More free than the size (a quota report) is not a negative use.
        QCOMPARE(volumeSpaceText(gib, 2 * gib, 2 * gib, SizeUnit::Automatic),
            QStringLiteral("サイズ: 1.0 GB\n使用済み: 0 B\n空き (利用可能): 2.0 GB"));
    }

    void decimal_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(999) << "999 B";
        QTest::newRow("gigabytes") << qint64(120) * 1000 * 1000 * 1000 << "120 GB";
        QTest::newRow("one decimal below 10") << qint64(3500) * 1000 * 1000 << "3.5 GB";
        QTest::newRow("megabytes") << qint64(800) * 1000 * 1000 << "800 MB";
        // 999.6 GB would be shown without decimals and so round to 1,000 GB; it carries to 1.0 TB,
        // where one decimal is back.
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
        // Used is total minus free, 500 - 380 = 120, in decimal units, unlike volumeSpaceText().
        QCOMPARE(volumeUsageText(500 * gb, 380 * gb), QStringLiteral("使用済み 120 GB / 500 GB (空き 380 GB)"));
        // More free than total (a quota report) is not a negative use.
        QCOMPARE(volumeUsageText(10 * gb, 20 * gb), QStringLiteral("使用済み 0 B / 10 GB (空き 20 GB)"));
    }

    void share()
    {
        QCOMPARE(shareText(0.125), QStringLiteral("12.5 %"));
        QCOMPARE(shareText(1.0), QStringLiteral("100.0 %"));
        // The argument is a fraction of 1: 0.0004 is 0.04 %, too little for the one decimal, and
        // shows as 0.0 %.
        QCOMPARE(shareText(0.0004), QStringLiteral("0.0 %"));
    }
};

QTEST_APPLESS_MAIN(TestSizeFormat)
#include "tst_sizeformat.moc"
