/*
 * Reads the platform query counters before and after a few lookups and compares the difference
 * with the number of queries expected. QIcon::cacheKey shows whether two lookups gave the same
 * icon, since copies share their key. The slots run in the order they are declared, in one
 * process, so what one slot caches is still there for the next. Folder checks therefore depend on
 * their order, and a slot that swaps the theme must put the real one back.
 */
#include <QDir>
#include <QMimeDatabase>
#include <QtTest>

#include "app/app.h"
#include "support/shell.h"
#include "support/themeiconfinder.h"
#include "testutil.h"

// The rules of the icon and type-name caches, counted at the platform: how
// often fileIcon and fileTypeName really ask. The caches live as long as the
// process, so every test here uses suffixes no earlier test has asked for.
class TestShellCache : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Icon lookups need an entry that exists: for a missing ordinary file fileIcon gives a null
    // icon without asking.
    QString file(const QString& name) { return testutil::mkfile(m_dir.path(), name, 10); }

private slots:
    void initTestCase()
    {
        // Test mode goes first, so that writable standard paths looked up during the setup already
        // point to Qt's test locations.
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        QVERIFY(m_dir.isValid());
    }

    void typeNamesPerSuffixWithCaseKept()
    {
        const int before = fileTypeNameQueryCount();
        // Neither file is created, as type names come from the name alone. TXT and txt are
        // separate keys, hence two queries, though both give the same text.
        const QString upper = fileTypeName(m_dir.path() + "/a.TXT");
        const QString lower = fileTypeName(m_dir.path() + "/b.txt");
        QCOMPARE(fileTypeNameQueryCount() - before, 2);
        // This needs the MIME descriptions in Japanese.
        QCOMPARE(lower, QStringLiteral("平文テキストドキュメント"));
        QCOMPARE(upper, lower);

        QCOMPARE(fileTypeName(m_dir.path() + "/c.txt"), lower);
        QCOMPARE(fileTypeName("/elsewhere/d.TXT"), upper);
        QCOMPARE(fileTypeNameQueryCount() - before, 2);
    }

    void typeNameWithoutSuffixSharesOneKey()
    {
        const int before = fileTypeNameQueryCount();
        const QString first = fileTypeName(m_dir.path() + "/Makefile");
        QCOMPARE(fileTypeName(m_dir.path() + "/README"), first);
        // A trailing dot leaves an empty suffix, so this name falls under the same key as Makefile
        // and README.
        QCOMPARE(fileTypeName(m_dir.path() + "/trailing."), first);
        QCOMPARE(fileTypeNameQueryCount() - before, 1);
        // The query for no suffix is ".": by name alone, no type is known.
        QCOMPARE(first, QMimeDatabase().mimeTypeForName("application/octet-stream").comment());
    }

    void iconsTwiceForTwoSuffixCases()
    {
        const QString a = file("a.TXT");
        const QString b = file("b.txt");
        const int before = fileIconQueryCount();
        const QIcon upper = fileIcon(a);
        const QIcon lower = fileIcon(b);
        QCOMPARE(fileIconQueryCount() - before, 2);
        QVERIFY(!upper.isNull());
        QVERIFY(!lower.isNull());

        // A new file with a known suffix gets the stored icon, so four lookups cost two queries.
        QCOMPARE(fileIcon(file("c.txt")).cacheKey(), lower.cacheKey());
        QCOMPARE(fileIcon(a).cacheKey(), upper.cacheKey());
        QCOMPARE(fileIconQueryCount() - before, 2);
    }

    void iconOnceForEveryFolder()
    {
        const QString one = testutil::mkdirs(m_dir.path(), "one");
        const QString two = testutil::mkdirs(m_dir.path(), "two/deeper");
        const int before = fileIconQueryCount();
        const QIcon first = fileIcon(one);
        const QIcon second = fileIcon(two);
        // This is the first slot to ask for a folder. If an earlier one did, the icon would
        // already be cached and the difference would be 0.
        QCOMPARE(fileIconQueryCount() - before, 1);
        QVERIFY(!first.isNull());
        QCOMPARE(second.cacheKey(), first.cacheKey());
        QCOMPARE(first.name(), QStringLiteral("folder"));
        // A folder named like a suffix is still a folder.
        QCOMPARE(fileIcon(testutil::mkdirs(m_dir.path(), "dir.txt")).cacheKey(), first.cacheKey());
        QCOMPARE(fileIconQueryCount() - before, 1);
    }

    void iconOncePerDriveRoot()
    {
        const int before = fileIconQueryCount();
        const QIcon root = fileIcon(QStringLiteral("/"));
        QVERIFY(!root.isNull());
        QCOMPARE(root.name(), QStringLiteral("drive-harddisk"));
        QCOMPARE(fileIcon(QStringLiteral("/")).cacheKey(), root.cacheKey());
        QCOMPARE(fileIconQueryCount() - before, 1);
        // The root is a drive, never the folder icon.
        QVERIFY(root.cacheKey() != fileIcon(m_dir.path()).cacheKey());
    }

    void programIconsAskedEveryTime_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("exe") << "x.exe";
        QTest::newRow("ico") << "y.ico";
        QTest::newRow("lnk") << "z.lnk";
    }

    void programIconsAskedEveryTime()
    {
        QFETCH(QString, name);
        const QString path = file(name);
        const int before = fileIconQueryCount();
        for (int i = 0; i < 3; ++i)
            QVERIFY(!fileIcon(path).isNull());
        // Three lookups of one path cost three queries, so nothing is kept for these suffixes.
        QCOMPARE(fileIconQueryCount() - before, 3);
    }

    // The exception for programs goes by exact case: EXE is an ordinary cached suffix, and X.EXE
    // and Y.EXE share one query.
    void capitalProgramSuffixIsCached()
    {
        const QString path = file("X.EXE");
        const int before = fileIconQueryCount();
        const QIcon first = fileIcon(path);
        QCOMPARE(fileIcon(path).cacheKey(), first.cacheKey());
        QCOMPARE(fileIcon(file("Y.EXE")).cacheKey(), first.cacheKey());
        QCOMPARE(fileIconQueryCount() - before, 1);
    }

    void missingProgramIsAskedByName()
    {
        const int before = fileIconQueryCount();
        // Unlike other missing entries, a missing exe still gets an icon, and each lookup asks
        // again.
        QVERIFY(!fileIcon(m_dir.path() + "/gone.exe").isNull());
        QVERIFY(!fileIcon(m_dir.path() + "/gone.exe").isNull());
        QCOMPARE(fileIconQueryCount() - before, 2);
    }

    void missingEntryIsNullWithoutAsking()
    {
        const int before = fileIconQueryCount();
        QVERIFY(fileIcon(m_dir.path() + "/gone.qqmissing").isNull());
        QVERIFY(fileIcon(m_dir.path() + "/gone").isNull());
        QVERIFY(fileIcon(QString()).isNull());
        // The null answers leave nothing behind: the next slot still counts one query for names
        // without a dot.
        QCOMPARE(fileIconQueryCount() - before, 0);
    }

    void filesWithoutDotShareOneKey()
    {
        const int before = fileIconQueryCount();
        const QIcon first = fileIcon(file("Makefile"));
        QVERIFY(!first.isNull());
        QCOMPARE(fileIcon(file("README")).cacheKey(), first.cacheKey());
        QCOMPARE(fileIconQueryCount() - before, 1);
    }

    // Last: it switches the theme to one where nothing is found.
    void nullIconIsStoredNowhere()
    {
        QTemporaryDir empty;
        setFileIconTheme(QStringLiteral("NoSuchTheme"), { empty.path() }, {});
        const QString path = file("n.qqnull");
        const int before = fileIconQueryCount();
        QVERIFY(fileIcon(path).isNull());
        QVERIFY(fileIcon(path).isNull());
        // A null result is not cached, so the second lookup asks again.
        QCOMPARE(fileIconQueryCount() - before, 2);
        // Cached keys keep their icons whatever the platform says now.
        QVERIFY(!fileIcon(m_dir.path()).isNull());
        // The folder icon was cached by earlier slots, so it survives the empty theme at no cost.
        // Run alone, this slot would have no such entry.
        QCOMPARE(fileIconQueryCount() - before, 2);

        const QStringList paths = ThemeIconFinder::standardSearchPaths();
        setFileIconTheme(ThemeIconFinder::defaultTheme(paths), paths, ThemeIconFinder::standardFallbackPaths());
        QVERIFY(!fileIcon(path).isNull());
        QVERIFY(!fileIcon(path).isNull());
        // With the real theme back, the first lookup asks and stores the icon and the second is
        // served from the cache: 2 + 1 = 3.
        QCOMPARE(fileIconQueryCount() - before, 3);
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestShellCache)
#include "tst_shellcache.moc"
