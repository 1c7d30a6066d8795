// The drive's second file ("root_drive.alloc"): the space on the disk of
// every folder and the folders not read, kept beside the cache file. A second
// file that is missing, cut short, of another version, damaged or written for
// other records makes the space unknown, quietly, and leaves the cache alone.

#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include "filedb/alloccache.h"
#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "testutil.h"

namespace {

bool initAndWait()
{
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeFileLoad);
    FileDB::init();
    return completed.wait(20000) && completed.count() == 1;
}

bool analyseAndWait(const QString& path)
{
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
    FileDB::analize(path);
    return completed.wait(60000);
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

} // namespace

class TestAllocCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void names()
    {
        QCOMPARE(allocFileName(QLatin1Char('/')), QStringLiteral("root_drive.alloc"));
        QCOMPARE(allocFileName(QLatin1Char('D')), QStringLiteral("D_drive.alloc"));
        QCOMPARE(allocFilePath(QStringLiteral("/w/root_drive.cache")), QStringLiteral("/w/root_drive.alloc"));
        QCOMPARE(allocFilePath(QStringLiteral("backup.cache")), QStringLiteral("backup.alloc"));
    }

    void secondFileDamaged_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("intact") << "intact";
        QTest::newRow("missing") << "missing";
        QTest::newRow("empty") << "empty";
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("one byte more") << "longer";
        QTest::newRow("another version") << "version";
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("a flipped byte") << "flipped";
        QTest::newRow("for other records") << "other records";
        QTest::newRow("a folder") << "folder";
    }
    void secondFileDamaged()
    {
        QFETCH(QString, damage);
        testutil::WorkDir work;
        QTemporaryDir treeDir;
        const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/top");
        testutil::mkfilled(top, QStringLiteral("a/f"), 10000);
        testutil::mkfilled(top, QStringLiteral("b/g"), 20);
        testutil::mkfilled(top, QStringLiteral("b/c/h"), 300000);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(top));
        const SizeInfo before = FileDB::sizeInfo(top);
        QVERIFY(before.allocatedKnown);
        QVERIFY(before.allocated > 0);
        // When each record was confirmed is kept beside the space.
        QVERIFY(before.confirmed > 0);
        const qint64 deepBefore = FileDB::sizeInfo(top + QStringLiteral("/b/c")).allocated;
        QVERIFY(deepBefore > 0);

        const QString cachePath = work.path() + QLatin1Char('/') + cacheFileName(QLatin1Char('/'));
        const QString allocPath = work.path() + QLatin1Char('/') + allocFileName(QLatin1Char('/'));
        QVERIFY(QFileInfo(allocPath).isFile());
        const QByteArray cacheBytes = testutil::readBytes(cachePath);
        QByteArray alloc = testutil::readBytes(allocPath);
        QVERIFY(alloc.size() > 32);
        if (damage == QLatin1String("missing")) {
            QVERIFY(QFile::remove(allocPath));
        } else if (damage == QLatin1String("empty")) {
            writeBytes(allocPath, QByteArray());
        } else if (damage == QLatin1String("truncated")) {
            writeBytes(allocPath, alloc.left(alloc.size() - 9));
        } else if (damage == QLatin1String("longer")) {
            writeBytes(allocPath, alloc + '\0');
        } else if (damage == QLatin1String("version")) {
            const quint32 other = qToBigEndian<quint32>(99);
            alloc.replace(4, 4, reinterpret_cast<const char*>(&other), 4);
            writeBytes(allocPath, alloc);
        } else if (damage == QLatin1String("garbage")) {
            QByteArray junk(alloc.size(), '\0');
            for (int i = 0; i < junk.size(); ++i)
                junk[i] = char((i * 131 + 7) & 0xff);
            writeBytes(allocPath, junk);
        } else if (damage == QLatin1String("flipped")) {
            alloc[alloc.size() / 2] = char(alloc.at(alloc.size() / 2) ^ 0x40);
            writeBytes(allocPath, alloc);
        } else if (damage == QLatin1String("other records")) {
            // A whole second file of another cache with as many records.
            DriveCache other = FileDB::driveCache(QLatin1Char('/'));
            DriveCache renamed;
            for (auto it = other.sizes.cbegin(); it != other.sizes.cend(); ++it)
                renamed.setSize(it.key() + QStringLiteral("x"), it->total, it->files, it->allocated);
            QVERIFY(saveBinary(allocPath, [&renamed](QDataStream& s) { writeAllocData(s, renamed); }));
            QCOMPARE(testutil::readBytes(allocPath).size(), alloc.size());
        } else if (damage == QLatin1String("folder")) {
            QVERIFY(QFile::remove(allocPath));
            QVERIFY(QDir().mkdir(allocPath));
        }

        QSignalSpy errors(FileDB::instance(), &FileDB::signal_errorCache);
        QVERIFY(initAndWait());
        QCOMPARE(errors.count(), 0);
        const SizeInfo after = FileDB::sizeInfo(top);
        QVERIFY(after.known);
        QCOMPARE(after.total, before.total);
        QCOMPARE(after.files, before.files);
        if (damage == QLatin1String("intact")) {
            QVERIFY(after.allocatedKnown);
            QCOMPARE(after.allocated, before.allocated);
            QCOMPARE(after.confirmed, before.confirmed);
            QCOMPARE(FileDB::sizeInfo(top + QStringLiteral("/b/c")).allocated, deepBefore);
        } else {
            QVERIFY(!after.allocatedKnown);
            QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/b/c")).allocatedKnown);
            // The times are not known either: the numbers count as old.
            QCOMPARE(after.confirmed, qint64(0));
            // Shown by its length meanwhile, in either basis.
            QCOMPARE(after.totalIn(SizeBasis::Allocated), after.total);
        }
        QCOMPARE(testutil::readBytes(cachePath), cacheBytes);

        // The next analysis writes both files again.
        if (damage == QLatin1String("folder"))
            QVERIFY(QDir().rmdir(allocPath));
        QVERIFY(analyseAndWait(top + QStringLiteral("/b")));
        QVERIFY(FileDB::sizeInfo(top + QStringLiteral("/b")).allocatedKnown);
        // The parent is rewritten from its records; a's is still unknown
        // after a damaged file, so the parent's is too.
        QCOMPARE(FileDB::sizeInfo(top).allocatedKnown, damage == QLatin1String("intact"));
        QVERIFY(analyseAndWait(top));
        QVERIFY(initAndWait());
        QVERIFY(FileDB::sizeInfo(top).allocatedKnown);
        QCOMPARE(FileDB::sizeInfo(top).allocated, before.allocated);
    }

    // The second file of the previous version, which kept the space alone:
    // the space is read, the times are unknown.
    void secondFileOfVersionOne()
    {
        testutil::WorkDir work;
        QTemporaryDir treeDir;
        const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/top");
        testutil::mkfilled(top, QStringLiteral("a/f"), 10000);
        testutil::mkfilled(top, QStringLiteral("b/g"), 20);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(top));
        const SizeInfo before = FileDB::sizeInfo(top);
        QVERIFY(before.allocatedKnown);
        QVERIFY(before.confirmed > 0);
        const QString allocPath = work.path() + QLatin1Char('/') + allocFileName(QLatin1Char('/'));
        // The registry's table is the one the cache file was written from.
        const DriveCache written = FileDB::driveCache(QLatin1Char('/'));
        QVERIFY(saveBinary(allocPath, [&written](QDataStream& s) { writeAllocDataVersion1(s, written); }));
        QCOMPARE(qFromBigEndian<quint32>(testutil::readBytes(allocPath).constData() + 4), quint32(1));
        QVERIFY(initAndWait());
        const SizeInfo after = FileDB::sizeInfo(top);
        QVERIFY(after.allocatedKnown);
        QCOMPARE(after.allocated, before.allocated);
        QCOMPARE(after.confirmed, qint64(0));
        // The next write is of the current version, with the times.
        QVERIFY(analyseAndWait(top));
        QCOMPARE(qFromBigEndian<quint32>(testutil::readBytes(allocPath).constData() + 4), quint32(2));
        QVERIFY(initAndWait());
        QVERIFY(FileDB::sizeInfo(top).confirmed >= before.confirmed);
    }

    // An older version's cache file alone: every folder's space unknown, the
    // lengths as they were, no message.
    void cacheOfAnOlderVersion()
    {
        testutil::WorkDir work;
        DriveCache old;
        old.setSize(QStringLiteral("/old"), 500, 100);
        old.setSize(QStringLiteral("/old/a"), 400, 400);
        QVERIFY(saveBinary(cacheFileName(QLatin1Char('/')), [&old](QDataStream& s) { s << old; }));
        QSignalSpy errors(FileDB::instance(), &FileDB::signal_errorCache);
        QVERIFY(initAndWait());
        QCOMPARE(errors.count(), 0);
        const SizeInfo info = FileDB::sizeInfo(QStringLiteral("/old"));
        QVERIFY(info.known);
        QCOMPARE(info.total, 500);
        QVERIFY(!info.allocatedKnown);
        QCOMPARE(info.totalIn(SizeBasis::Allocated), 500);
        QCOMPARE(info.totalIn(SizeBasis::Length), 500);
    }
};

QTEST_MAIN(TestAllocCache)
#include "tst_alloccache.moc"
