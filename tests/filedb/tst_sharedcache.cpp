// Several programs on one working folder: `Dirkeep --analyze` run as real
// processes next to each other and next to this process, which plays the
// window. Every write of a drive's cache file keeps the records it did not
// change; the window takes in what the others wrote.

#include <memory>

#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QtTest>

#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "support/cachefilelock.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "testutil.h"

// This Qt is not built with the thread sanitizer: the test library's watchdog
// thread ends through Qt's own locks, which the sanitizer cannot see.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt5Test.so\n";
}

namespace {
// Links are announced with a debug line each; keep the log readable.
QtMessageHandler testHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && testHandler)
        testHandler(type, context, message);
}

bool initAndWait()
{
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeFileLoad);
    FileDB::init();
    return completed.wait(20000);
}

bool analyseAndWait(const QString& path)
{
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
    FileDB::analize(path);
    return completed.wait(120000);
}

DriveCache onDisk(const QString& workDir, const QString& path)
{
    DriveCache cache;
    readCacheFile(cache, workDir + QLatin1Char('/') + cacheFileName(driveOf(path)));
    return cache;
}

// A tree of `folders` folders below root (root not counted), two levels
// deep, each with a file of 1 to 7 bytes; gives the bytes of it all.
qint64 makeTree(const QString& root, int folders)
{
    qint64 bytes = 0;
    for (int i = 0; i < folders; ++i) {
        const QString rel
            = (i % 10 == 0) ? QStringLiteral("d%1").arg(i / 10) : QStringLiteral("d%1/e%2").arg(i / 10).arg(i % 10);
        const qint64 size = 1 + i % 7;
        testutil::mkfile(root, rel + QStringLiteral("/f"), size);
        bytes += size;
    }
    return bytes;
}

// Records at and below root.
int recordsOf(const DriveCache& cache, const QString& root)
{
    int count = 0;
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
        if (it.key() == root || it.key().startsWith(root + QLatin1Char('/')))
            ++count;
    }
    return count;
}
} // namespace

class TestSharedCache : public QObject {
    Q_OBJECT

    QString program;
    QTemporaryDir data;
    QString base;

    // `Dirkeep --analyze folder` in workDir, started and left running.
    std::unique_ptr<QProcess> startAnalysis(const QString& folder, const QString& workDir)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env;
        const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
        for (const char* keep : { "PATH", "ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" }) {
            if (mine.contains(QString::fromLatin1(keep)))
                env.insert(QString::fromLatin1(keep), mine.value(QString::fromLatin1(keep)));
        }
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(workDir);
        process->start(program, { QStringLiteral("--analyze"), folder });
        return process;
    }

    static bool finishedWell(QProcess& process)
    {
        if (!process.waitForFinished(180000))
            return false;
        const QByteArray err = process.readAllStandardError();
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            qWarning() << "exit" << process.exitCode() << err;
            return false;
        }
        return true;
    }

    bool analyseOutside(const QString& folder, const QString& workDir)
    {
        const auto process = startAnalysis(folder, workDir);
        return finishedWell(*process);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        testHandler = qInstallMessageHandler(quietHandler);
        program = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../main/Dirkeep"));
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " is not built"));
        QVERIFY(data.isValid());
        base = QFileInfo(data.path()).canonicalFilePath();
    }

    // Started together, each loads the file before the other has written:
    // the second write used to drop the first one's tree.
    void twoAnalysesStartedTogether()
    {
        const QString one = base + QStringLiteral("/together/one");
        const QString two = base + QStringLiteral("/together/two");
        const int folders = 3000;
        const qint64 oneBytes = makeTree(one, folders);
        const qint64 twoBytes = makeTree(two, folders);
        for (int run = 0; run < 3; ++run) {
            QTemporaryDir work;
            const auto first = startAnalysis(one, work.path());
            const auto second = startAnalysis(two, work.path());
            QVERIFY(finishedWell(*first));
            QVERIFY(finishedWell(*second));
            const DriveCache cache = onDisk(work.path(), one);
            QCOMPARE(recordsOf(cache, one), folders + 1);
            QCOMPARE(recordsOf(cache, two), folders + 1);
            QCOMPARE(cache.sizeOf(one).total, oneBytes);
            QCOMPARE(cache.sizeOf(two).total, twoBytes);
            // The folder above both is summed from both, whichever wrote last.
            QCOMPARE(cache.sizeOf(base + QStringLiteral("/together")).total, oneBytes + twoBytes);
        }
    }

    // This process (as the window) has analysed its tree; then a timer's
    // `--analyze` writes another. This process's next write keeps it.
    void windowWriteKeepsTheOtherTree_data()
    {
        QTest::addColumn<QString>("act");
        QTest::newRow("analysis") << "analysis";
        QTest::newRow("rename") << "rename";
        QTest::newRow("move to the trash") << "trash";
    }

    void windowWriteKeepsTheOtherTree()
    {
        QFETCH(QString, act);
        testutil::WorkDir work;
        const QString root = base + QStringLiteral("/window-") + act;
        const QString mine = root + QStringLiteral("/mine");
        const QString theirs = root + QStringLiteral("/theirs");
        const qint64 mineBytes = makeTree(mine, 30);
        const qint64 theirBytes = makeTree(theirs, 40);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(mine));
        const QString file = work.path() + QLatin1Char('/') + cacheFileName(driveOf(mine));
        const FileStamp ownWrite = fileStamp(file);

        QVERIFY(analyseOutside(theirs, work.path()));
        QCOMPARE(onDisk(work.path(), theirs).sizeOf(theirs).total, theirBytes);
        QVERIFY(fileStamp(file) != ownWrite);

        if (act == "analysis") {
            testutil::mkfile(mine, QStringLiteral("d0/more"), 1000);
            QVERIFY(analyseAndWait(mine));
            QVERIFY(FileDB::cacheSaveError().isEmpty());
            QCOMPARE(onDisk(work.path(), mine).sizeOf(mine).total, mineBytes + 1000);
            // Summed from both trees as they are now.
            QCOMPARE(onDisk(work.path(), root).sizeOf(root).total, mineBytes + 1000 + theirBytes);
        } else if (act == "rename") {
            QVERIFY(QDir().rename(mine + QStringLiteral("/d1"), mine + QStringLiteral("/renamed")));
            FileDB::renameEntry(mine + QStringLiteral("/d1"), mine + QStringLiteral("/renamed"));
            QTRY_VERIFY_WITH_TIMEOUT(
                onDisk(work.path(), mine).sizes.contains(mine + QStringLiteral("/renamed")), 20000);
            QVERIFY(!onDisk(work.path(), mine).sizes.contains(mine + QStringLiteral("/d1")));
        } else {
            const qint64 gone = FileDB::folderSize(mine + QStringLiteral("/d2"));
            QVERIFY(gone > 0);
            QVERIFY(QDir(mine + QStringLiteral("/d2")).removeRecursively());
            FileDB::removeEntry(mine + QStringLiteral("/d2"), true);
            QTRY_VERIFY_WITH_TIMEOUT(!onDisk(work.path(), mine).sizes.contains(mine + QStringLiteral("/d2")), 20000);
            QCOMPARE(onDisk(work.path(), mine).sizeOf(mine).total, mineBytes - gone);
        }
        const DriveCache cache = onDisk(work.path(), theirs);
        QCOMPARE(recordsOf(cache, theirs), 41);
        QCOMPARE(cache.sizeOf(theirs).total, theirBytes);
        // What the file holds, this process holds too.
        QCOMPARE(FileDB::folderSize(theirs), theirBytes);
        QCOMPARE(recordsOf(FileDB::driveCache(driveOf(theirs)), theirs), 41);
    }

    // The window follows what another process writes, without a restart.
    void windowTakesInAnotherWrite()
    {
        testutil::WorkDir work;
        const QString root = base + QStringLiteral("/follow");
        const QString mine = root + QStringLiteral("/mine");
        const QString theirs = root + QStringLiteral("/theirs");
        const qint64 mineBytes = makeTree(mine, 20);
        const qint64 theirBytes = makeTree(theirs, 20);
        QVERIFY(initAndWait());
        FileDB::watchCacheFiles();
        QSignalSpy merged(FileDB::instance(), &FileDB::signal_recordsMerged);
        QVERIFY(analyseAndWait(mine));
        QCOMPARE(FileDB::folderSize(theirs), qint64(0));

        QVERIFY(analyseOutside(theirs, work.path()));
        QVERIFY(merged.count() > 0 || merged.wait(20000));
        QCOMPARE(FileDB::folderSize(theirs), theirBytes);
        QCOMPARE(FileDB::folderSize(theirs + QStringLiteral("/d1/e1")), qint64(5));
        QCOMPARE(FileDB::folderSize(mine), mineBytes);
        QCOMPARE(FileDB::folderSize(root), mineBytes + theirBytes);
        FileDB::init();
    }

    // A folder this process has changed but not written yet keeps its
    // records when another process's file comes in.
    void takeInKeepsUnwrittenChanges()
    {
        testutil::WorkDir work;
        const QString root = base + QStringLiteral("/unwritten");
        const QString mine = root + QStringLiteral("/mine");
        const QString theirs = root + QStringLiteral("/theirs");
        makeTree(mine, 20);
        const qint64 theirBytes = makeTree(theirs, 20);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(mine));
        FileDB::watchCacheFiles();
        QSignalSpy merged(FileDB::instance(), &FileDB::signal_recordsMerged);
        FileDB::renameEntry(mine + QStringLiteral("/d1"), mine + QStringLiteral("/renamed"));
        QVERIFY(analyseOutside(theirs, work.path()));
        QVERIFY(merged.count() > 0 || merged.wait(20000));
        QCOMPARE(FileDB::folderSize(theirs), theirBytes);
        QVERIFY(FileDB::driveCache(driveOf(mine)).sizes.contains(mine + QStringLiteral("/renamed")));
        QVERIFY(!FileDB::driveCache(driveOf(mine)).sizes.contains(mine + QStringLiteral("/d1")));
        // And the change still reaches the file, next to the other tree.
        QTRY_VERIFY_WITH_TIMEOUT(onDisk(work.path(), mine).sizes.contains(mine + QStringLiteral("/renamed")), 20000);
        QCOMPARE(onDisk(work.path(), theirs).sizeOf(theirs).total, theirBytes);
        FileDB::init();
    }

    // A write that fails lets go of the lock; the failure is told.
    void lockReleasedAfterAFailedWrite()
    {
        testutil::WorkDir work;
        const QString tree = base + QStringLiteral("/failing");
        makeTree(tree, 5);
        // A folder in the cache file's place: the write cannot put the file there.
        QVERIFY(QDir().mkdir(work.path() + QLatin1Char('/') + cacheFileName(driveOf(tree))));
        QVERIFY(initAndWait());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("キャッシュを保存できませんでした")));
        QVERIFY(analyseAndWait(tree));
        QVERIFY(!FileDB::cacheSaveError().isEmpty());
        CacheFileLock lock(work.path());
        QVERIFY2(lock.acquire(0), qPrintable(lock.failureReason()));
    }

    // `--analyze` waits for the lock another holder has, says so, and writes
    // once the lock is free.
    void analysisWaitsForTheLock()
    {
        QTemporaryDir work;
        const QString tree = base + QStringLiteral("/waiting");
        const qint64 bytes = makeTree(tree, 5);
        auto holder = std::make_unique<CacheFileLock>(work.path());
        QVERIFY(holder->acquire(0));
        const auto process = startAnalysis(tree, work.path());
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += process->readAllStandardError()).contains("書き込み中です"), 60000);
        QVERIFY2(err.contains(cacheFileName(driveOf(tree)).toUtf8()), err.constData());
        QCOMPARE(process->state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(work.path() + QLatin1Char('/') + cacheFileName(driveOf(tree))));
        holder.reset();
        QVERIFY(finishedWell(*process));
        QCOMPARE(onDisk(work.path(), tree).sizeOf(tree).total, bytes);
    }
};

QTEST_GUILESS_MAIN(TestSharedCache)
#include "tst_sharedcache.moc"
