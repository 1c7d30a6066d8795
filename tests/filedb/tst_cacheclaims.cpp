// Merging a drive's records with the cache file another process wrote, and
// the lock that makes the cache writes of several processes take turns.

#include <QtTest>

#include "filedb/cacheclaims.h"
#include "filedb/drivecache.h"
#include "support/cachefilelock.h"
#include "testutil.h"

namespace {
using Sizes = QMap<QString, QPair<qint64, qint64>>;

DriveCache cacheOf(const Sizes& sizes, const QMap<QString, QString>& links = {})
{
    DriveCache cache;
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        cache.setSize(it.key(), it->first, it->second);
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        cache.links.insert(it.key(), it.value());
    return cache;
}

Sizes sizesOf(const DriveCache& cache)
{
    Sizes sizes;
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it)
        sizes.insert(it.key(), { it->total, it->files });
    return sizes;
}
} // namespace

Q_DECLARE_METATYPE(Sizes)

class TestCacheClaims : public QObject {
    Q_OBJECT

private slots:
    // The file on the disk (another process wrote /w/b), this process's
    // records (it changed /w/a), what the write keeps.
    void mergeKeepsWhatWasNotClaimed_data()
    {
        QTest::addColumn<Sizes>("disk");
        QTest::addColumn<Sizes>("own");
        QTest::addColumn<QStringList>("trees");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<Sizes>("merged");

        const Sizes disk { { "/", { 900, 0 } }, { "/w", { 900, 0 } }, { "/w/a", { 100, 100 } }, { "/w/a/x", { 0, 0 } },
            { "/w/b", { 800, 300 } }, { "/w/b/y", { 500, 500 } } };
        const Sizes oldOwn { { "/", { 150, 0 } }, { "/w", { 150, 0 } }, { "/w/a", { 100, 100 } },
            { "/w/a/x", { 0, 0 } }, { "/w/b", { 50, 50 } } };

        Sizes analysed = oldOwn;
        analysed["/w/a"] = { 170, 70 };
        analysed["/w/a/z"] = { 100, 100 };
        analysed.remove("/w/a/x");
        analysed["/w"] = { 220, 0 };
        analysed["/"] = { 220, 0 };
        QTest::newRow("analysis of a tree: the other tree stays")
            << disk << analysed << QStringList { "/w/a" } << QStringList { "/w", "/" }
            << Sizes { { "/", { 220, 0 } }, { "/w", { 220, 0 } }, { "/w/a", { 170, 70 } }, { "/w/a/z", { 100, 100 } },
                   { "/w/b", { 800, 300 } }, { "/w/b/y", { 500, 500 } } };

        Sizes renamed = oldOwn;
        renamed.remove("/w/a");
        renamed.remove("/w/a/x");
        renamed["/w/c"] = { 100, 100 };
        renamed["/w/c/x"] = { 0, 0 };
        QTest::newRow("rename in place: both paths, nothing above")
            << disk << renamed << QStringList { "/w/a", "/w/c" } << QStringList()
            << Sizes { { "/", { 900, 0 } }, { "/w", { 900, 0 } }, { "/w/c", { 100, 100 } }, { "/w/c/x", { 0, 0 } },
                   { "/w/b", { 800, 300 } }, { "/w/b/y", { 500, 500 } } };

        Sizes removed = oldOwn;
        removed.remove("/w/a");
        removed.remove("/w/a/x");
        removed["/w"] = { 50, 0 };
        removed["/"] = { 50, 0 };
        QTest::newRow("removal: the tree goes, the ancestors are ours")
            << disk << removed << QStringList { "/w/a" } << QStringList { "/w", "/" }
            << Sizes { { "/", { 50, 0 } }, { "/w", { 50, 0 } }, { "/w/b", { 800, 300 } }, { "/w/b/y", { 500, 500 } } };

        QTest::newRow("a whole drive: nothing of the file stays")
            << disk << oldOwn << QStringList { "/" } << QStringList() << oldOwn;

        QTest::newRow("nothing claimed: the file as it is") << disk << oldOwn << QStringList() << QStringList() << disk;

        QTest::newRow("a name that starts like the tree is not in it")
            << Sizes { { "/w/ab", { 5, 5 } }, { "/w/a", { 1, 1 } } } << Sizes { { "/w/a", { 2, 2 } } }
            << QStringList { "/w/a" } << QStringList() << Sizes { { "/w/ab", { 5, 5 } }, { "/w/a", { 2, 2 } } };
    }

    void mergeKeepsWhatWasNotClaimed()
    {
        QFETCH(Sizes, disk);
        QFETCH(Sizes, own);
        QFETCH(QStringList, trees);
        QFETCH(QStringList, records);
        QFETCH(Sizes, merged);
        CacheClaims claims;
        for (const QString& tree : trees)
            claims.addTree(tree);
        for (const QString& record : records)
            claims.records.insert(record);
        QCOMPARE(sizesOf(mergeClaimed(cacheOf(disk), cacheOf(own), claims, nullptr)), merged);
    }

    void linksFollowTheSameRule()
    {
        const DriveCache disk = cacheOf({}, { { "/w/a/l1", "/t1" }, { "/w/b/l2", "/t2" }, { "/w/l3", "/t3" } });
        const DriveCache own = cacheOf({}, { { "/w/a/l4", "/t4" }, { "/w/b/l2", "/old" }, { "/w/l5", "/t5" } });
        CacheClaims claims;
        claims.addTree(QStringLiteral("/w/a"));
        claims.links.insert(QStringLiteral("/w/l5"));
        const DriveCache merged = mergeClaimed(disk, own, claims, nullptr);
        const QHash<QString, QString> expected { { "/w/a/l4", "/t4" }, { "/w/b/l2", "/t2" }, { "/w/l3", "/t3" },
            { "/w/l5", "/t5" } };
        QCOMPARE(merged.links, expected);
    }

    // Marks that cannot be told from the file: kept where the record is the
    // same, to be worked out for records another process changed.
    void lowerBoundsOfMergedRecords()
    {
        DriveCache own = cacheOf({ { "/w/a", { 1, 1 } }, { "/w/b", { 2, 2 } }, { "/w/c", { 3, 3 } } });
        own.lowerBounds = { "/w/a", "/w/b", "/w/c" };
        const DriveCache disk = cacheOf({ { "/w/b", { 2, 2 } }, { "/w/c", { 9, 9 } }, { "/w/d", { 4, 4 } } });
        CacheClaims claims;
        claims.addTree(QStringLiteral("/w/a"));
        QStringList fresh;
        const DriveCache merged = mergeClaimed(disk, own, claims, &fresh);
        QCOMPARE(merged.lowerBounds, (QSet<QString> { "/w/a", "/w/b" }));
        fresh.sort();
        QCOMPARE(fresh, (QStringList { "/w/c", "/w/d" }));

        // A marked folder marks its recorded ancestors again.
        DriveCache chain = cacheOf({ { "/", { 1, 0 } }, { "/w", { 1, 0 } }, { "/w/b", { 1, 1 } } });
        spreadLowerBounds(chain, QStringList { "/w/b" });
        QCOMPARE(chain.lowerBounds, (QSet<QString> { "/", "/w", "/w/b" }));
    }

    void partialFoldersAskTheDisk()
    {
        QTemporaryDir dir;
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        testutil::mkfile(base, "whole/a/f", 1);
        testutil::mkfile(base, "part/a/f", 1);
        testutil::mkfile(base, "part/b/f", 1);
        const DriveCache cache = cacheOf({ { base + "/whole", { 1, 0 } }, { base + "/whole/a", { 1, 1 } },
            { base + "/part", { 2, 0 } }, { base + "/part/a", { 1, 1 } } });
        QCOMPARE(partialFolders(cache, { base + "/whole", base + "/part", base + "/part/a" }),
            QStringList { base + "/part" });
    }

    void claimsGather()
    {
        CacheClaims claims;
        claims.addTree(QStringLiteral("/w/a/b"));
        claims.addTree(QStringLiteral("/w/a"));
        claims.addTree(QStringLiteral("/w/a/c"));
        QCOMPARE(claims.trees, QStringList { "/w/a" });
        claims.addAncestors(QStringLiteral("/w/a/b/c"), QStringLiteral("/w"));
        QCOMPARE(claims.records, (QSet<QString> { "/w/a/b", "/w/a" }));
        QVERIFY(claims.claimsRecord(QStringLiteral("/w/a/x")));
        QVERIFY(!claims.claimsRecord(QStringLiteral("/w/ab")));
    }

    // One holder at a time, across open files (as across processes); a
    // waiter is told, and gives up after its time.
    void lockTakesTurnsWithABound()
    {
        QTemporaryDir dir;
        CacheFileLock first(dir.path());
        QVERIFY(first.acquire(0));
        QVERIFY(QFileInfo(dir.path() + "/" + CacheFileLock::lockFileName()).isFile());

        CacheFileLock second(dir.path());
        int told = 0;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!second.acquire(300, [&told] { ++told; }));
        QVERIFY(clock.elapsed() >= 300);
        QCOMPARE(told, 1);
        QVERIFY(!second.isLocked());
        QVERIFY2(second.failureReason().contains(QStringLiteral("別のプロセス")), qPrintable(second.failureReason()));

        // Let go of by its owner going, the lock is free at once.
        {
            CacheFileLock scoped(dir.path());
            first.release();
            QVERIFY(scoped.acquire(0));
            QVERIFY(!second.acquire(0));
        }
        told = 0;
        QVERIFY(second.acquire(0, [&told] { ++told; }));
        QCOMPARE(told, 0);
    }

    void lockInAFolderThatIsNotThere()
    {
        CacheFileLock lock(QStringLiteral("/nonexistent-folder-of-the-test"));
        QVERIFY(!lock.acquire(0));
        QVERIFY(!lock.failureReason().isEmpty());
    }

    void stampTellsAReplacedFile()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/f.cache";
        QVERIFY(!fileStamp(path).exists);
        testutil::mkfile(dir.path(), "f.cache", 10);
        const FileStamp first = fileStamp(path);
        QVERIFY(first.exists);
        QCOMPARE(fileStamp(path), first);
        // Same size, put in place by a rename, as every cache write does.
        testutil::mkfile(dir.path(), "g", 10);
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(dir.path() + "/g", path));
        QVERIFY(fileStamp(path) != first);
    }
};

QTEST_GUILESS_MAIN(TestCacheClaims)
#include "tst_cacheclaims.moc"
