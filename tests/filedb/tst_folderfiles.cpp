#include <fcntl.h>
#include <unistd.h>

#include <QtTest>

#include "filedb/folderfiles.h"
#include "support/fileutil.h"
#include "testutil.h"

// The files of one folder as the treemap draws them: the largest kept with
// both measures, the others counted and added up, whatever their number.
class TestFolderFiles : public QObject {
    Q_OBJECT

private slots:
    void keepsTheLargest_data()
    {
        QTest::addColumn<int>("keep");
        QTest::addColumn<int>("kept");
        QTest::newRow("all") << -1 << 6;
        QTest::newRow("three") << 3 << 3;
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("more than there are") << 100 << 6;
    }

    void keepsTheLargest()
    {
        QFETCH(int, keep);
        QFETCH(int, kept);
        QTemporaryDir tmp;
        const QString root = tmp.path();
        const qint64 sizes[] = { 100, 6000, 300, 50000, 0, 20000 };
        for (int i = 0; i < 6; ++i)
            testutil::mkfile(root, QStringLiteral("f%1.bin").arg(i), sizes[i]);
        testutil::mkfile(root, QStringLiteral("sub/inner.bin"), 99999);
        testutil::mkdirs(root, QStringLiteral("empty"));

        const FolderFiles::Listing listing = FolderFiles::list(root, SizeBasis::Length, keep);
        QVERIFY(listing.listed);
        QCOMPARE(listing.largest.size(), kept);
        QCOMPARE(listing.restCount, qint64(6 - kept));
        // Largest first, with both measures; nothing lost in the rest.
        const qint64 order[] = { 50000, 20000, 6000, 300, 100, 0 };
        qint64 keptBytes = 0;
        for (int i = 0; i < kept; ++i) {
            QCOMPARE(listing.largest.at(i).size.length, order[i]);
            QCOMPARE(listing.largest.at(i).size.files, qint64(1));
            QVERIFY(listing.largest.at(i).path.startsWith(root + QStringLiteral("/f")));
            keptBytes += order[i];
        }
        QCOMPARE(listing.rest.length, qint64(76400) - keptBytes);
        QCOMPARE(listing.rest.files, qint64(6 - kept));
        // Sub-folders are named, their files are not the folder's.
        QStringList folders = listing.subFolders;
        folders.sort();
        QCOMPARE(folders, QStringList({ root + QStringLiteral("/empty"), root + QStringLiteral("/sub") }));
    }

    // Space on the disk is the other measure: a file really written takes
    // some, a sparse one of the same length next to none.
    void bothMeasures()
    {
        QTemporaryDir tmp;
        testutil::mkfilled(tmp.path(), QStringLiteral("written.bin"), 200000);
        testutil::mkfile(tmp.path(), QStringLiteral("sparse.bin"), 300000);
        const FolderFiles::Listing byLength = FolderFiles::list(tmp.path(), SizeBasis::Length, 1);
        QCOMPARE(byLength.largest.size(), 1);
        QCOMPARE(byLength.largest.first().path, tmp.path() + QStringLiteral("/sparse.bin"));
        const FolderFiles::Listing onDisk = FolderFiles::list(tmp.path(), SizeBasis::Allocated, 1);
        QCOMPARE(onDisk.largest.first().path, tmp.path() + QStringLiteral("/written.bin"));
        QVERIFY(onDisk.largest.first().size.allocated >= 200000);
        QCOMPARE(onDisk.largest.first().size.length, qint64(200000));
        QCOMPARE(onDisk.rest.length, qint64(300000));
    }

    // Many files: only the kept ones are held, the count and bytes of the
    // rest are exact.
    void manyFilesBounded()
    {
        QTemporaryDir tmp;
        const int count = 4000;
        qint64 all = 0;
        for (int i = 0; i < count; ++i) {
            testutil::mkfile(tmp.path(), QStringLiteral("n%1").arg(i), i);
            all += i;
        }
        const FolderFiles::Listing listing = FolderFiles::list(tmp.path(), SizeBasis::Length, 10);
        QCOMPARE(listing.largest.size(), 10);
        QCOMPARE(listing.largest.first().size.length, qint64(count - 1));
        QCOMPARE(listing.largest.last().size.length, qint64(count - 10));
        QCOMPARE(listing.restCount, qint64(count - 10));
        qint64 kept = 0;
        for (const FolderFiles::File& f : listing.largest)
            kept += f.size.length;
        QCOMPARE(kept + listing.rest.length, all);
    }

    // A name that is not UTF-8 keeps its bytes: the path reopens the file.
    void nameNotUtf8()
    {
        QTemporaryDir tmp;
        const QByteArray raw = QFile::encodeName(tmp.path()) + QByteArray("/bad\xff\xfe.txt");
        const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "12345", 5), ssize_t(5));
        ::close(fd);
        const FolderFiles::Listing listing = FolderFiles::list(tmp.path(), SizeBasis::Length, -1);
        QCOMPARE(listing.largest.size(), 1);
        QCOMPARE(toNativeBytes(listing.largest.first().path), raw);
        QCOMPARE(listing.largest.first().size.length, qint64(5));
    }

    void missingFolder()
    {
        QTemporaryDir tmp;
        const FolderFiles::Listing listing
            = FolderFiles::list(tmp.path() + QStringLiteral("/none"), SizeBasis::Length, 5);
        QVERIFY(!listing.listed);
        QVERIFY(listing.largest.isEmpty());
        QCOMPARE(listing.restCount, qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestFolderFiles)
#include "tst_folderfiles.moc"
