#include <unistd.h>

#include <map>
#include <vector>

#include <QtTest>

#include "filedb/folderscanner.h"
#include "filedb/linkedfiles.h"
#include "support/fileutil.h"
#include "testutil.h"

// Files with several names: which name carries the bytes, as both walks of
// the analysis decide it, and which folders' totals leave such a file out.
class TestLinkedFiles : public QObject {
    Q_OBJECT

    struct Met {
        QByteArray counted;
        std::vector<QByteArray> others;
    };

    // The files with several names a scan of root reports, by counted name.
    static std::map<QByteArray, Met> scan(const QString& root, bool iterator)
    {
        std::map<QByteArray, Met> met;
        ScanSink sink;
        sink.linkedFile = [&met](quint64, quint64, const QByteArray& counted, const std::vector<QByteArray>& others) {
            std::vector<QByteArray> sorted = others;
            std::sort(sorted.begin(), sorted.end());
            met[counted] = Met { counted, sorted };
        };
        FolderScanner scanner;
        scanner.setIteratorWalk(iterator);
        scanner.setThreadCount(iterator ? 1 : 4);
        scanner.scan(root, sink);
        return met;
    }

    static void link(const QString& from, const QString& to)
    {
        QCOMPARE(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
    }

private slots:
    // The name that sorts first by its bytes counts: "B" (0x42) before "a"
    // (0x61), a folder's name before a longer one it starts, whatever the
    // order of the listing or of the threads.
    void walksReportTheCountedName_data()
    {
        QTest::addColumn<bool>("iterator");
        QTest::newRow("system calls, four threads") << false;
        QTest::newRow("directory iterator") << true;
    }

    void walksReportTheCountedName()
    {
        QFETCH(bool, iterator);
        QTemporaryDir tmp;
        const QString root = QFileInfo(tmp.path()).canonicalFilePath();
        const QString first = testutil::mkfilled(root, QStringLiteral("a/one.bin"), 4096);
        testutil::mkdirs(root, QStringLiteral("ab"));
        testutil::mkdirs(root, QStringLiteral("B/deep"));
        link(first, root + QStringLiteral("/ab/two.bin"));
        link(first, root + QStringLiteral("/B/deep/three.bin"));
        const QString pair = testutil::mkfilled(root, QStringLiteral("same/q.bin"), 100);
        link(pair, root + QStringLiteral("/same/p.bin"));
        testutil::mkfilled(root, QStringLiteral("single.bin"), 10);
        if (QTest::currentTestFailed())
            return;

        const std::map<QByteArray, Met> met = scan(root, iterator);
        const QByteArray r = toNativeBytes(root);
        QCOMPARE(met.size(), size_t(2));
        const auto three = met.find(r + "/B/deep/three.bin");
        QVERIFY(three != met.end());
        QCOMPARE(three->second.others, (std::vector<QByteArray> { r + "/a/one.bin", r + "/ab/two.bin" }));
        const auto p = met.find(r + "/same/p.bin");
        QVERIFY(p != met.end());
        QCOMPARE(p->second.others, std::vector<QByteArray> { r + "/same/q.bin" });
        // The rule itself, as both walks use it.
        QVERIFY(LinkedFiles::countsBefore(r + "/B/deep/three.bin", r + "/a/one.bin"));
        QVERIFY(LinkedFiles::countsBefore(r + "/a/one.bin", r + "/ab/two.bin"));
        QVERIFY(!LinkedFiles::countsBefore(r + "/a/one.bin", r + "/a/one.bin"));
    }

    // The folders that miss a file: each above another name, up to the first
    // that also holds the counted one.
    void leftOutOf_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("count");
        QTest::newRow("the other name's folder") << "/r/b/deep" << 1;
        // The second file counts in "/r/bb", which is not below "/r/b".
        QTest::newRow("above it, with a name beside a folder that starts the same") << "/r/b" << 2;
        QTest::newRow("the counted name's folder") << "/r/a" << 0;
        QTest::newRow("holds both names") << "/r" << 0;
        QTest::newRow("above both") << "/" << 0;
        QTest::newRow("the folder that starts the same") << "/r/bb" << 0;
        QTest::newRow("both names in one folder") << "/r/c" << 0;
        QTest::newRow("unknown folder") << "/elsewhere" << 0;
    }

    void leftOutOf()
    {
        QFETCH(QString, folder);
        QFETCH(int, count);
        LinkedFiles files;
        files.add(1, 10, "/r/a/x", { "/r/b/deep/y" });
        files.add(1, 11, "/r/c/p", { "/r/c/q" });
        files.add(1, 12, "/r/bb/z", { "/r/b/w" });
        QCOMPARE(files.leftOutOf(folder), count);
    }

    void countedNamesReplacedAndForgotten()
    {
        LinkedFiles files;
        files.add(1, 10, "/r/a/x", { "/r/b/y", "/r/b/z" });
        QCOMPARE(files.countedName(1, 10), QStringLiteral("/r/a/x"));
        QCOMPARE(files.countedName(2, 10), QString());
        // Two names in one folder miss the file once.
        QCOMPARE(files.leftOutOf(QStringLiteral("/r/b")), 1);
        // The same file met again (an analysis of /r/b alone counts it there).
        files.add(1, 10, "/r/b/y", { "/r/b/z" });
        QCOMPARE(files.countedName(1, 10), QStringLiteral("/r/b/y"));
        QCOMPARE(files.leftOutOf(QStringLiteral("/r/b")), 0);
        files.add(1, 11, "/s/a", { "/r/b/w" });
        QCOMPARE(files.leftOutOf(QStringLiteral("/r")), 1);
        // An analysis of /r/b forgets what counted there, and only that.
        files.forgetBelow(QStringLiteral("/r/b"));
        QCOMPARE(files.countedName(1, 10), QString());
        QCOMPARE(files.countedName(1, 11), QStringLiteral("/s/a"));
        files.forgetBelow(QStringLiteral("/s"));
        QCOMPARE(files.leftOutOf(QStringLiteral("/r")), 0);
        QCOMPARE(files.leftOutOf(QStringLiteral("/r/b")), 0);
    }
};

QTEST_GUILESS_MAIN(TestLinkedFiles)
#include "tst_linkedfiles.moc"
