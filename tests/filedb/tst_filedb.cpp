// The folder database: loading the cache files of the working folder, the
// registry queries from any thread, and the folder-size analysis.

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include <QProcess>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/replacingfile.h"
#include "support/report.h"
#include "testutil.h"

namespace {

// One call of the report handler as the tests need it. The handler's third argument, an int, is
// dropped when the record is made.
struct Report {
    EReportKind kind;
    QString text;
};

// Filled by the handler that initTestCase() installs and emptied by init() before each test
// function. The handler checks that it runs on the application's main thread before it appends, so
// the list has no lock.
QList<Report> reports;

// Links are announced with a debug line each; thousands of them drown the log.
QtMessageHandler testHandler = nullptr;
// Takes the place of the handler QtTest installed and passes on what is not debug output. That
// forwarding matters beyond the log: QTest::ignoreMessage() in secondAnalysisIsRefused() sees the
// warning only if it reaches QtTest's own handler. While testHandler is still null a message is
// dropped.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && testHandler)
        testHandler(type, context, message);
}

void writeCacheFile(const QString& path, const DriveCache& cache)
{
    saveBinary(path, [&cache](QDataStream& stream) { stream << cache; });
}

// Writes bytes without the DriveCache stream operator, so a test can produce files the loader
// cannot parse. A failed or short write ends the whole test process, because a test that goes on
// without its input would give a meaningless result.
void writeRawFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QList<QChar> sortedDrives()
{
    // The registry's order is not part of what the tests expect, so the letters are put in code
    // order: '/' (47) comes before 'C' (67), and 'C' before 'b' (98).
    QList<QChar> drives = FileDB::cachedDrives();
    std::sort(drives.begin(), drives.end());
    return drives;
}

// Starts the load and waits for its end; false when it never came.
bool initAndWait()
{
    // Both spies must exist before init(). The start signal is counted right after the call, with
    // no event loop in between, so init() has to emit it before it returns. The completion is then
    // waited for, and the count of exactly 1 also catches a load that announces its end twice.
    QSignalSpy started(FileDB::instance(), &FileDB::signal_startFileLoad);
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeFileLoad);
    FileDB::init();
    if (started.count() != 1)
        return false;
    return completed.wait(20000) && completed.count() == 1;
}

FolderSize stored(const QString& path)
{
    // Gives the bare record with its total and its own files. It carries no lower-bound mark;
    // tests that need that ask sizeInfo(). Each call copies the whole cache of the drive, so a
    // test that reads many values from one state takes a single copy through driveCache() instead.
    return FileDB::driveCache(driveOf(path)).sizeOf(path);
}

// Tells the folder database that an entry is gone, and waits until the
// totals have moved; false when they never did.
bool removeAndWait(const QString& path, bool isFolder)
{
    // The spy is connected before the call so that no signal is missed. wait() returns at the
    // first signal that arrives after it starts, and false after 20 seconds without one.
    QSignalSpy moved(FileDB::instance(), &FileDB::signal_sizesChanged);
    FileDB::removeEntry(path, isFolder);
    return moved.wait(20000);
}

// Runs one analysis to its end; false when it did not complete.
bool analyseAndWait(const QString& path)
{
    // Only the completion signal is watched. A request that FileDB refuses therefore shows up here
    // as false after the full minute, not at once.
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
    FileDB::analize(path);
    return completed.wait(60000);
}

} // namespace

namespace {
// Root reads every folder; this test process gives up that right at its
// start, so folders without permissions are unreadable as for anyone else.
// Threads started later inherit it.
bool dropFileAccessOverride()
{
    // A process that is not root is taken to have no such right, so nothing needs to be dropped
    // and the tests with unreadable folders can run.
    if (::geteuid() != 0)
        return true;
    // The pid 0 means the calling thread: capabilities belong to a thread, not to the process.
    // Version 3 of the interface spreads 64 capability bits over two 32-bit structures, hence the
    // array of two.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Either of the two capabilities alone would be enough to list a folder of mode 0, so both
    // bits are cleared. Their numbers are 1 and 2, both below 32, so they lie in data[0] and the
    // mask is 2 + 4 = 6. Only the effective set changes; the remaining sets are written back as
    // they were read.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return ::syscall(SYS_capset, &header, data) == 0;
}
// Set once in initTestCase(). The two tests that take permissions away from folders skip
// themselves when it is false, since their folders would then still be readable.
bool accessOverrideDropped = false;
} // namespace

// QtTest runs the slots one after the other on the main thread, with init() before each. FileDB is
// reached through static calls and one instance, so its registry outlives a single test. Each test
// therefore makes its own working folder and loads it again, which replaces what the test before
// left behind.
class TestFileDB : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void loadsEveryCacheOfTheWorkingFolder();
    void noCacheFiles();
    void laterFileOfTheSameLetterWins();
    void leftoversOfKilledWritesGoAtStart();
    void folderSizeOfUnknownDriveCreatesEntry();
    void linksToFindsEveryLink();
    void driveCacheIsACopy();
    void registryFromManyThreadsWhileLoading();
    void analysisOfAFolderAndItsAncestors();
    void secondAnalysisIsRefused();
    void stoppedAnalysisSavesNothing();
    void sizeInfoTellsUnknownAndLowerBound();
    void lowerBoundSurvivesARestart();
    void loadBeforeAnAnalysisLeavesItsFolderUnchecked();
    void removeEntryAdjustsTotals_data();
    void removeEntryAdjustsTotals();
    void renameEntryMovesRecords();
    void renameAndTrashReachTheCacheFile();
    void backslashIsANameCharacter();
    void namesThatAreNotUtf8KeepTheirBytes();
    void rollUpSaturates();
    void unreadableFoldersAreCounted();
    void unreadableFoldersAreLowerBounds();
};

void TestFileDB::initTestCase()
{
    // Has to come before anything that may start a thread, because a thread that already runs
    // would keep the right to read every folder.
    accessOverrideDropped = dropFileAccessOverride();
    // Standard locations now lead to separate test folders, so a run does not touch the settings
    // or data of the user who starts it.
    QStandardPaths::setTestModeEnabled(true);
    testHandler = qInstallMessageHandler(quietHandler);
    setReportHandler([](EReportKind kind, const QString& text, int) {
        // QVERIFY returns from the enclosing function, which here is the lambda. A report from
        // another thread therefore marks the running test as failed and is not appended, while the
        // code that sent it goes on.
        QVERIFY(QThread::currentThread() == qApp->thread());
        reports.append(Report { kind, text });
    });
}

void TestFileDB::init()
{
    // Also runs before each row of a data-driven test. Without it, a check such as the one on the
    // first report of an analysis would see a report of an earlier test.
    reports.clear();
}

void TestFileDB::loadsEveryCacheOfTheWorkingFolder()
{
    testutil::WorkDir work;
    DriveCache c;
    c.setSize(QStringLiteral("C:/"), 1000, 10);
    c.setSize(QStringLiteral("C:/Windows"), 900, 5);
    writeCacheFile(work.path() + QStringLiteral("/C_drive.cache"), c);
    DriveCache d;
    d.setSize(QStringLiteral("D:/data"), 77, 7);
    writeCacheFile(work.path() + QStringLiteral("/D_drive.cache"), d);
    DriveCache backup;
    // The file name says nothing about a drive here. The letter b can only come from the records,
    // which is why the load is expected to list 'b' below.
    backup.addLink(QStringLiteral("b:/j"), QStringLiteral("b:/target"));
    writeCacheFile(work.path() + QStringLiteral("/backup.cache"), backup);
    DriveCache root;
    root.setSize(QStringLiteral("/"), 5, 5);
    writeCacheFile(work.path() + QStringLiteral("/root_drive.cache"), root);
    // Two files the loader must refuse. They hold no records to take a letter from, so the X and Y
    // expected among the drives come from their names.
    writeRawFile(work.path() + QStringLiteral("/X_drive.cache"), QByteArray("not a cache at all"));
    writeRawFile(work.path() + QStringLiteral("/Y_drive.cache"), QByteArray::fromHex("4646444256313030"));
    writeCacheFile(work.path() + QStringLiteral("/.H_drive.cache"), c); // hidden: not loaded
    writeCacheFile(work.path() + QStringLiteral("/sub/S_drive.cache"), c); // not recursive
    writeRawFile(work.path() + QStringLiteral("/notes.txt"), QByteArray("x"));

    QSignalSpy errors(FileDB::instance(), &FileDB::signal_errorCache);
    QThread* errorThread = nullptr;
    // The direct connection makes the lambda run in the thread that emits the signal. With the
    // default connection type it would be queued to this object's thread and would record the main
    // thread whatever the emitter was.
    QMetaObject::Connection watch = connect(
        FileDB::instance(), &FileDB::signal_errorCache, this,
        [&errorThread] { errorThread = QThread::currentThread(); }, Qt::DirectConnection);
    QVERIFY(initAndWait());
    // The lambda writes to a local variable of this test, so the connection must not outlive it.
    // FileDB's instance lives on and emits again in later tests.
    disconnect(watch);

    // A damaged file still gives its drive an entry, so X and Y are listed. The check further down
    // shows that the entry of X is empty.
    QCOMPARE(sortedDrives(),
        (QList<QChar> { QLatin1Char('/'), QLatin1Char('C'), QLatin1Char('D'), QLatin1Char('X'), QLatin1Char('Y'),
            QLatin1Char('b') }));
    QStringList errorNames;
    for (const QList<QVariant>& args : qAsConst(errors))
        errorNames << args.at(0).toString();
    // The order in which files are read is not fixed by this test, so the names are sorted before
    // they are compared.
    errorNames.sort();
    QCOMPARE(errorNames, (QStringList { QStringLiteral("X_drive.cache"), QStringLiteral("Y_drive.cache") }));
    // Cache errors are announced from the loading thread. A receiver that touches widgets or other
    // main-thread state needs a queued connection.
    QVERIFY(errorThread && errorThread != qApp->thread());

    QCOMPARE(FileDB::folderSize(QStringLiteral("C:/")), 1000);
    QCOMPARE(FileDB::folderSize(QStringLiteral("C:/Windows")), 900);
    QCOMPARE(FileDB::folderSize(QStringLiteral("D:/data")), 77);
    QCOMPARE(FileDB::folderSize(QStringLiteral("/")), 5);
    QVERIFY(FileDB::driveCache(QLatin1Char('X')).isEmpty());
    QCOMPARE(FileDB::driveCache(QLatin1Char('b')).links.value(QStringLiteral("b:/j")), QStringLiteral("b:/target"));
    QCOMPARE(FileDB::linksTo(QStringLiteral("b:/target")), QStringList { QStringLiteral("b:/j") });
}

void TestFileDB::noCacheFiles()
{
    testutil::WorkDir work;
    QVERIFY(initAndWait());
    // This must come before the size query, because asking for the size of a folder on an unknown
    // drive creates an entry for that drive. The 0 for /usr shows that folderSize() answers from
    // the registry and does not measure the disk.
    QVERIFY(FileDB::cachedDrives().isEmpty());
    QCOMPARE(FileDB::folderSize(QStringLiteral("/usr")), 0);
}

// A cache write killed halfway (SIGKILL, a second Ctrl+C) leaves its
// temporary file. The next start removes such files of its own writer,
// but not a write in progress (another process's, held by its writer), a
// file that changed just now, or anything of another name.
void TestFileDB::leftoversOfKilledWritesGoAtStart()
{
    testutil::WorkDir work;
    // Creates a 100-byte file and, for an old one, sets both of its times back by 3600 seconds.
    // Age is one of the conditions for removal, so a freshly made file would be kept whatever its
    // name.
    const auto make = [&work](const QString& name, bool old) {
        const QString path = testutil::mkfile(work.path(), name, 100);
        if (old) {
            const struct timeval times[2] = { { ::time(nullptr) - 3600, 0 }, { ::time(nullptr) - 3600, 0 } };
            ::utimes(QFile::encodeName(path).constData(), times);
        }
        return path;
    };
    // Both meet all conditions: a leading dot, the name of a drive's cache file, eight hexadecimal
    // digits, the ending .tmp, and no change for an hour.
    const QStringList stale { make(QStringLiteral(".root_drive.cache.0123abcd.tmp"), true),
        make(QStringLiteral(".C_drive.cache.89abcdef.tmp"), true) };
    // Each of these misses exactly one condition, in this order: it is new, it belongs to a file
    // that is no drive cache, its middle part is not hexadecimal, it has no leading dot. If one
    // disappears, the condition it stands for is no longer checked.
    const QStringList kept { make(QStringLiteral(".root_drive.cache.fedcba98.tmp"), false),
        make(QStringLiteral(".Dirkeep.json.0123abcd.tmp"), true),
        make(QStringLiteral(".root_drive.cache.zz.tmp"), true),
        make(QStringLiteral("root_drive.cache.0123abcd.tmp"), true) };

    // A write in progress whose file has not changed for a while.
    ReplacingFile writing(work.path() + QStringLiteral("/D_drive.cache"));
    QVERIFY(writing.open());
    QVERIFY(writing.write("part") == 4);
    // The temporary file's name starts with a dot, and QDir leaves such names out unless Hidden is
    // asked for. The random part is unknown here, hence the wildcard.
    const QStringList inProgress
        = QDir(work.path()).entryList({ QStringLiteral(".D_drive.cache.*.tmp") }, QDir::Files | QDir::Hidden);
    QCOMPARE(inProgress.size(), 1);
    const QString held = work.path() + QLatin1Char('/') + inProgress.first();
    const struct timeval times[2] = { { ::time(nullptr) - 3600, 0 }, { ::time(nullptr) - 3600, 0 } };
    // The time is set back after the write, since writing would make the file new again. Name and
    // age now both speak for removal, and only the fact that its writer still holds it can keep
    // the file.
    QCOMPARE(::utimes(QFile::encodeName(held).constData(), times), 0);

    QVERIFY(initAndWait());
    for (const QString& path : stale)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    for (const QString& path : kept)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QVERIFY(QFileInfo::exists(held));
    // The writer must be able to finish after the load has gone over the folder. Had its temporary
    // file been removed, there would be nothing left to put in the place of D_drive.cache.
    QVERIFY(writing.commit());
    QCOMPARE(testutil::readBytes(work.path() + QStringLiteral("/D_drive.cache")), QByteArray("part"));
}

void TestFileDB::laterFileOfTheSameLetterWins()
{
    testutil::WorkDir work;
    DriveCache first;
    first.setSize(QStringLiteral("C:/first"), 1, 1);
    writeCacheFile(work.path() + QStringLiteral("/C_drive.cache"), first);
    DriveCache second;
    second.setSize(QStringLiteral("C:/second"), 2, 2);
    writeCacheFile(work.path() + QStringLiteral("/Copy.cache"), second);
    // Which file comes last depends on the order listFiles() gives, so the expected winner is
    // worked out from the same kind of listing instead of being written down as one of the names.
    const QStringList listing = listFiles(currentDir(), QStringLiteral("*.cache"), 0);
    QCOMPARE(listing.size(), 2);
    const bool secondIsLast = fileName(listing.last()) == QLatin1String("Copy.cache");

    QVERIFY(initAndWait());
    const DriveCache loaded = FileDB::driveCache(QLatin1Char('C'));
    // One record and not two: the later file replaces the earlier one's records for the letter,
    // and the two are not merged.
    QCOMPARE(loaded.sizes.size(), 1);
    QCOMPARE(loaded.sizes.contains(QStringLiteral("C:/second")), secondIsLast);
    QCOMPARE(loaded.sizes.contains(QStringLiteral("C:/first")), !secondIsLast);
}

void TestFileDB::folderSizeOfUnknownDriveCreatesEntry()
{
    testutil::WorkDir work;
    QVERIFY(initAndWait());
    // A query is not free of side effects. The answer is 0, and the registry gains an empty entry
    // for Q, which the next check sees. driveCache() does the same for R at the end of this test.
    QCOMPARE(FileDB::folderSize(QStringLiteral("Q:/nothing/here")), 0);
    QCOMPARE(FileDB::cachedDrives(), QList<QChar> { QLatin1Char('Q') });
    QVERIFY(FileDB::driveCache(QLatin1Char('Q')).isEmpty());
    // An empty path looks up the letter with code 0.
    QCOMPARE(FileDB::folderSize(QString()), 0);
    QVERIFY(FileDB::cachedDrives().contains(QChar()));
    FileDB::driveCache(QLatin1Char('R'));
    QVERIFY(FileDB::cachedDrives().contains(QLatin1Char('R')));
}

void TestFileDB::linksToFindsEveryLink()
{
    testutil::WorkDir work;
    DriveCache c;
    c.addLink(QStringLiteral("C:/j1"), QStringLiteral("D:/target"));
    writeCacheFile(work.path() + QStringLiteral("/C_drive.cache"), c);
    QVERIFY(initAndWait());
    // The target is compared as a whole path, so a folder below a target is not a match.
    QVERIFY(FileDB::linksTo(QStringLiteral("D:/target/none")).isEmpty());
    // E has no cache file, so the first link creates its entry. A link is filed under the drive of
    // its own path, not under that of its target: both links to D: are counted in E further down,
    // and linksTo() finds C's and E's links in one answer.
    FileDB::addLink(QStringLiteral("E:/j2"), QStringLiteral("D:/target"));
    FileDB::addLink(QStringLiteral("E:/j3"), QStringLiteral("D:/other"));
    QStringList links = FileDB::linksTo(QStringLiteral("D:/target"));
    links.sort();
    QCOMPARE(links, (QStringList { QStringLiteral("C:/j1"), QStringLiteral("E:/j2") }));
    QVERIFY(FileDB::linksTo(QStringLiteral("d:/target")).isEmpty()); // case matters
    QCOMPARE(FileDB::driveCache(QLatin1Char('E')).links.size(), 2);

    // A link that now points elsewhere leaves its old target's answer.
    FileDB::addLink(QStringLiteral("E:/j2"), QStringLiteral("D:/moved"));
    QCOMPARE(FileDB::linksTo(QStringLiteral("D:/target")), QStringList { QStringLiteral("C:/j1") });
    QCOMPARE(FileDB::linksTo(QStringLiteral("D:/moved")), QStringList { QStringLiteral("E:/j2") });
    // Recording a known link again changes nothing.
    FileDB::addLink(QStringLiteral("C:/j1"), QStringLiteral("D:/target"));
    QCOMPARE(FileDB::linksTo(QStringLiteral("D:/target")), QStringList { QStringLiteral("C:/j1") });
}

void TestFileDB::driveCacheIsACopy()
{
    testutil::WorkDir work;
    QVERIFY(initAndWait());
    FileDB::addLink(QStringLiteral("/l1"), QStringLiteral("/t"));
    DriveCache copy = FileDB::driveCache(QLatin1Char('/'));
    FileDB::addLink(QStringLiteral("/l2"), QStringLiteral("/t"));
    // Checked in both directions: a link added to the registry later does not appear in the copy,
    // and a size set in the copy does not appear in the registry. A caller may keep or change its
    // copy without any lock.
    QCOMPARE(copy.links.size(), 1);
    copy.setSize(QStringLiteral("/mine"), 5, 5);
    QCOMPARE(FileDB::folderSize(QStringLiteral("/mine")), 0);
    QCOMPARE(FileDB::driveCache(QLatin1Char('/')).links.size(), 2);
}

// Readers and writers on several threads while the load fills the registry;
// run under ThreadSanitizer this shows every access is serialised.
void TestFileDB::registryFromManyThreadsWhileLoading()
{
    testutil::WorkDir work;
    const QList<QChar> letters { QLatin1Char('A'), QLatin1Char('B'), QLatin1Char('C') };
    for (QChar letter : letters) {
        DriveCache cache;
        // Record number i has the size i and exactly 1 byte of own files. The workers rely on
        // both: a size can be checked from the path alone, and the files of a drive add up to its
        // number of records.
        for (int i = 0; i < 20000; ++i)
            cache.setSize(QStringLiteral("%1:/folder/%2").arg(letter).arg(i), i, 1);
        for (int i = 0; i < 50; ++i)
            cache.addLink(QStringLiteral("%1:/link/%2").arg(letter).arg(i), QStringLiteral("T:/shared"));
        writeCacheFile(work.path() + QStringLiteral("/%1_drive.cache").arg(letter), cache);
    }

    constexpr int threads = 4;
    constexpr int rounds = 400;
    std::atomic_bool go { false };
    std::atomic_int mismatches { 0 };
    std::vector<std::thread> workers;
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeFileLoad);
    // The load starts before the workers exist, and they are released together by the flag, so
    // their calls overlap with the filling of the registry as far as timing allows.
    FileDB::init();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &go, &mismatches, &letters] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < rounds; ++i) {
                // The letters take turns: i = 4 gives 4 % 3 = 1, so the worker asks for
                // B:/folder/4 and accepts 4, or 0 while B is not loaded yet.
                const QChar letter = letters.at(i % letters.size());
                const qint64 size = FileDB::folderSize(QStringLiteral("%1:/folder/%2").arg(letter).arg(i));
                // Either not loaded yet or the stored value: never anything else.
                if (size != 0 && size != i)
                    ++mismatches;
                const DriveCache copy = FileDB::driveCache(letter);
                qint64 sum = 0;
                // Each record adds 1, so the sum equals the number of records both for an empty
                // drive and for a loaded one with 20000. A copy taken in the middle of a change
                // could break that.
                for (auto it = copy.sizes.cbegin(); it != copy.sizes.cend(); ++it)
                    sum += it->files;
                if (sum != copy.sizes.size())
                    ++mismatches;
                // The paths differ by thread and round, so no link replaces another. W has no
                // cache file, and the load must leave alone what is added to that drive while it
                // runs.
                FileDB::addLink(QStringLiteral("W:/worker%1/%2").arg(t).arg(i), QStringLiteral("W:/target"));
                FileDB::linksTo(QStringLiteral("T:/shared"));
                FileDB::cachedDrives();
            }
        });
    }
    go = true;
    // The workers hold references to locals of this function and have to end before it returns. No
    // QVERIFY may stand between their start and this point, since a failure would return while
    // they still run.
    for (std::thread& w : workers)
        w.join();
    // The main thread ran no event loop while it joined the workers. If the load ended during that
    // time the spy already holds its signal, wait() sees no new one and returns false, and the
    // count decides.
    QVERIFY(completed.wait(60000) || completed.count() == 1);

    QCOMPARE(mismatches.load(), 0);
    // 4 threads with 400 rounds each make 1600 links, none lost. The shared target below gets 50
    // links from each of the three letters, so 150.
    QCOMPARE(FileDB::linksTo(QStringLiteral("W:/target")).size(), threads * rounds);
    QCOMPARE(FileDB::linksTo(QStringLiteral("T:/shared")).size(), 150);
    for (QChar letter : letters) {
        QCOMPARE(FileDB::driveCache(letter).sizes.size(), 20000);
        QCOMPARE(FileDB::folderSize(QStringLiteral("%1:/folder/1234").arg(letter)), 1234);
    }
}

void TestFileDB::analysisOfAFolderAndItsAncestors()
{
    testutil::WorkDir work;
    QTemporaryDir treeDir;
    // The registry compares paths as text. The temporary folder may be reached through a symbolic
    // link, so the test uses the resolved path, which is the one that matches the folders found on
    // the way up to the root.
    const QString base = QFileInfo(treeDir.path()).canonicalFilePath();
    const QString top = base + QStringLiteral("/top");
    testutil::mkfile(top, QStringLiteral("f1"), 10);
    testutil::mkfile(top, QStringLiteral("a/f"), 100);
    testutil::mkfile(top, QStringLiteral("a/b/g"), 50);
    testutil::mkfile(top, QStringLiteral(".hid/h"), 30);
    testutil::mkfile(top, QStringLiteral(".hiddenfile"), 3);
    testutil::mkdirs(top, QStringLiteral("empty"));
    testutil::mkdirs(top, QStringLiteral("ドキュメント"));
    testutil::mkfile(top, QStringLiteral("ドキュメント/メモ.txt"), 7);
    testutil::mklink(top + QStringLiteral("/a"), top, QStringLiteral("ln"));
    QVERIFY(initAndWait());

    QSignalSpy started(FileDB::instance(), &FileDB::signal_startAnalize);
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
    QSignalSpy progress(FileDB::instance(), &FileDB::signal_analysisProgress);
    FileDB::analize(top);
    // Both checks come before the event loop runs again: analize() has to announce the start and
    // set its state before it returns, so that a caller can rely on isAnalysing() at once.
    QCOMPARE(started.count(), 1);
    QVERIFY(FileDB::isAnalysing());
    QVERIFY(completed.wait(60000));
    QVERIFY(!FileDB::isAnalysing());

    // The two figures of a record differ. The files are the bytes directly in the folder, the
    // total includes all sub-folders: a has 100 of its own and 50 from b, so files is 100 and
    // total is 150.
    QCOMPARE(stored(top + QStringLiteral("/a/b")).total, 50);
    QCOMPARE(stored(top + QStringLiteral("/a/b")).files, 50);
    QCOMPARE(stored(top + QStringLiteral("/a")).total, 150);
    QCOMPARE(stored(top + QStringLiteral("/a")).files, 100);
    QCOMPARE(stored(top + QStringLiteral("/.hid")).total, 30);
    QCOMPARE(stored(top + QStringLiteral("/empty")).total, 0);
    QCOMPARE(stored(top + QStringLiteral("/ドキュメント")).total, 7);
    // The link to a folder counts its own bytes, never its target's.
    const qint64 ownFiles = 13 + testutil::lstatSize(top + QStringLiteral("/ln"));
    QCOMPARE(stored(top).files, ownFiles);
    QCOMPARE(stored(top).total, ownFiles + 150 + 30 + 7);
    const DriveCache cache = FileDB::driveCache(driveOf(top));
    // A link to a folder is recorded among the links and never among the sizes. With a size record
    // of its own, the folder would be counted a second time through the link.
    QVERIFY(!cache.sizes.contains(top + QStringLiteral("/ln")));
    QCOMPARE(cache.links.value(top + QStringLiteral("/ln")), top + QStringLiteral("/a"));
    QCOMPARE(FileDB::linksTo(top + QStringLiteral("/a")), QStringList { top + QStringLiteral("/ln") });

    // Ancestors: each is the sum of its plain sub-folders, hidden ones
    // included, plus its own files.
    QCOMPARE(stored(base).total, stored(top).total);
    QVERIFY(!FileDB::sizeInfo(base).lowerBound);
    const QString root = driveRoot(driveOf(top));
    // What else lies in these folders is unknown, so the test adds up the registry's own figures.
    // A child without a record counts as 0. Links are left out of the sum because their bytes are
    // already in the ancestor's own files.
    for (const QString& ancestor : { parentPath(base), root }) {
        qint64 sum = 0;
        for (const QString& child : listDirs(ancestor, QStringLiteral("*"), 0, QDir::Hidden)) {
            if (!QFileInfo(child).isSymLink())
                sum += FileDB::folderSize(child);
        }
        QVERIFY(cache.sizes.contains(ancestor));
        QCOMPARE(cache.sizeOf(ancestor).total, sum + cache.sizeOf(ancestor).files);
        QVERIFY(cache.sizeOf(ancestor).total >= stored(top).total);
    }

    // The drive's cache file holds what the registry holds.
    const QString file = work.path() + QLatin1Char('/') + cacheFileName(driveOf(top));
    QVERIFY(QFileInfo(file).isFile());
    // The file is complete by the time the completion signal has been seen, so it can be read back
    // without waiting.
    DriveCache saved;
    loadCache(saved, file);
    QCOMPARE(saved.sizes.size(), cache.sizes.size());
    QCOMPARE(saved.sizeOf(top).total, stored(top).total);
    QCOMPARE(saved.links, cache.links);

    // What the status bar was told: the start, then the progress with the
    // visited paths, the last one included.
    QVERIFY(!reports.isEmpty());
    QCOMPARE(reports.first().text, QStringLiteral("フォルダ容量を計算中…"));
    QVERIFY(!progress.isEmpty());
    // The arguments of the progress signal are the number of folders visited so far, the figure of
    // an earlier run and the path last visited. The first may not exceed the final number of
    // folders.
    const QString lastVisited = progress.last().at(2).toString();
    QVERIFY2(lastVisited.startsWith(top + QLatin1Char('/')), qPrintable(lastVisited));
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(0)); // no earlier run of it
    QVERIFY(progress.last().at(0).toLongLong() <= FileDB::analysisFigures().folders);

    // Now a sub-folder: only it is measured, its ancestors re-add stored totals.
    testutil::mkfile(top, QStringLiteral("a/b/g2"), 25);
    FileDB::analize(top + QStringLiteral("/a/b"));
    QVERIFY(completed.wait(60000));
    QCOMPARE(completed.count(), 2);
    QCOMPARE(stored(top + QStringLiteral("/a/b")).total, 75);
    // b grew from 50 to 50 + 25 = 75. The roll-up gives a its unchanged 100 bytes of own files
    // plus 75, so 175, and top then takes the 175 in place of the former 150.
    QCOMPARE(stored(top + QStringLiteral("/a")).total, 175);
    QCOMPARE(stored(top + QStringLiteral("/a")).files, 100);
    // The hidden sibling keeps its bytes in the parent's total.
    QCOMPARE(stored(top).total, ownFiles + 175 + 30 + 7);
    QCOMPARE(stored(top).files, ownFiles);
    QVERIFY(!FileDB::sizeInfo(top).lowerBound);
    QCOMPARE(stored(base).total, stored(top).total);
    DriveCache again;
    loadCache(again, file);
    QCOMPARE(again.sizeOf(top + QStringLiteral("/a")).total, 175);
}

void TestFileDB::secondAnalysisIsRefused()
{
    testutil::WorkDir work;
    QTemporaryDir treeDir;
    const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/t");
    // The files have 0 to 29 bytes, so the total expected for the tree is 29 * 30 / 2 = 435.
    for (int i = 0; i < 30; ++i)
        testutil::mkfile(top, QStringLiteral("d%1/e/f").arg(i), i);
    QVERIFY(initAndWait());

    QSignalSpy started(FileDB::instance(), &FileDB::signal_startAnalize);
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
    FileDB::analize(top);
    // Sent straight after the first request. It must not be queued either: only one start signal
    // is seen, and the refusal reaches the user as a warning through the report handler.
    FileDB::analize(top + QStringLiteral("/d1"));
    QCOMPARE(started.count(), 1);
    bool warned = false;
    for (const Report& r : qAsConst(reports))
        warned = warned || (r.kind == EReportKind::Warning && r.text.contains(QStringLiteral("計算中")));
    QVERIFY(warned);
    QVERIFY(completed.wait(60000));
    QCOMPARE(stored(top).total, 435);
    // A path that names no folder of a drive starts nothing.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("absolute path")));
    // The expected message has to be registered before the call that causes it. QtTest fails the
    // test if the warning never comes.
    FileDB::analize(QStringLiteral("relative/folder"));
    QCOMPARE(started.count(), 1);
    // Once the first one is over, the next request runs.
    FileDB::analize(top + QStringLiteral("/d1"));
    QCOMPARE(started.count(), 2);
    QVERIFY(completed.wait(60000));
    QCOMPARE(completed.count(), 2);
}

void TestFileDB::stoppedAnalysisSavesNothing()
{
    testutil::WorkDir work;
    QVERIFY(initAndWait());
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
    // The walk over the whole drive is far too long to end before the very next statement abandons
    // it. A small folder could finish first, and the test would then see a complete analysis.
    const QString root = driveRoot(defaultDrive());
    FileDB::analize(root);
    // As when the program quits during the analysis.
    FileDB::abandonAnalysis();
    // Abandoning does not have to stop the walk at once, so the test keeps the event loop running
    // until the state is cleared. Only then does a count of 0 prove that no completion signal is
    // coming.
    QTRY_VERIFY_WITH_TIMEOUT(!FileDB::isAnalysing(), 60000);
    QCOMPARE(completed.count(), 0);
    QVERIFY(!QFileInfo::exists(work.path() + QLatin1Char('/') + cacheFileName(defaultDrive())));
    // The drive root was cut short, so it has no record.
    QVERIFY(!FileDB::driveCache(defaultDrive()).sizes.contains(root));
}

void TestFileDB::sizeInfoTellsUnknownAndLowerBound()
{
    testutil::WorkDir work;
    QTemporaryDir treeDir;
    const QString base = QFileInfo(treeDir.path()).canonicalFilePath();
    const QString top = base + QStringLiteral("/top");
    testutil::mkfile(top, QStringLiteral("own"), 1);
    testutil::mkfile(top, QStringLiteral("a/f"), 10);
    testutil::mkfile(top, QStringLiteral("b/g"), 20);
    testutil::mkfile(top, QStringLiteral(".h/x"), 40);
    QVERIFY(initAndWait());

    // Without a record known is false, and the total of 0 then means nothing measured, not an
    // empty folder. The lower-bound mark is not set in this case, so callers have to look at known
    // first.
    const SizeInfo none = FileDB::sizeInfo(top);
    QVERIFY(!none.known);
    QVERIFY(!none.lowerBound);
    QCOMPARE(none.total, 0);

    // Only a: the parent's total leaves out b and .h, and says so, up to the root.
    QVERIFY(analyseAndWait(top + QStringLiteral("/a")));
    SizeInfo a = FileDB::sizeInfo(top + QStringLiteral("/a"));
    QVERIFY(a.known);
    QVERIFY(!a.lowerBound);
    QCOMPARE(a.total, 10);
    QCOMPARE(a.files, 10);
    SizeInfo t = FileDB::sizeInfo(top);
    QVERIFY(t.known);
    QVERIFY(t.lowerBound);
    // An ancestor's own files are measured during the roll-up even though its other sub-folders
    // are not: 1 byte of top plus 10 of a gives 11.
    QCOMPARE(t.total, 11);
    QCOMPARE(t.files, 1);
    QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/b")).known);
    QVERIFY(FileDB::sizeInfo(base).lowerBound);
    QVERIFY(FileDB::sizeInfo(driveRoot(driveOf(top))).lowerBound);

    // b measured: the hidden .h still missing.
    QVERIFY(analyseAndWait(top + QStringLiteral("/b")));
    t = FileDB::sizeInfo(top);
    QVERIFY(t.lowerBound);
    // 1 + 10 + 20 = 31, and with the 40 bytes of .h it becomes 71 below. The mark goes only when
    // the last sub-folder has a record, even though it is a hidden one.
    QCOMPARE(t.total, 31);
    // .h measured: every sub-folder of top has a record now, so top is whole.
    QVERIFY(analyseAndWait(top + QStringLiteral("/.h")));
    t = FileDB::sizeInfo(top);
    QVERIFY(!t.lowerBound);
    QCOMPARE(t.total, 71);
    QVERIFY(!FileDB::sizeInfo(base).lowerBound);
    QCOMPARE(FileDB::sizeInfo(base).total, 71);

    // A new sub-folder that has not been measured makes it partial again at
    // the next roll-up; analysing the folder itself makes it whole.
    testutil::mkfile(top, QStringLiteral("c/new"), 5);
    // Analysing a does not measure c, but the roll-up lists the sub-folders of top again and finds
    // one without a record. Analysing top then measures c too: 71 + 5 = 76.
    QVERIFY(analyseAndWait(top + QStringLiteral("/a")));
    QVERIFY(FileDB::sizeInfo(top).lowerBound);
    QVERIFY(analyseAndWait(top));
    t = FileDB::sizeInfo(top);
    QVERIFY(!t.lowerBound);
    QCOMPARE(t.total, 76);
    QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/c")).lowerBound);
}

void TestFileDB::lowerBoundSurvivesARestart()
{
    testutil::WorkDir work;
    QTemporaryDir treeDir;
    const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/top");
    testutil::mkfile(top, QStringLiteral("a/f"), 10);
    testutil::mkfile(top, QStringLiteral("a/deep/g"), 3);
    testutil::mkfile(top, QStringLiteral("b/g"), 20);
    QVERIFY(initAndWait());
    QVERIFY(analyseAndWait(top + QStringLiteral("/a")));
    QVERIFY(FileDB::sizeInfo(top).lowerBound);

    // The cache file keeps its format; the loader finds the partial totals again.
    QVERIFY(initAndWait());
    QVERIFY(FileDB::sizeInfo(top).known);
    QVERIFY(FileDB::sizeInfo(top).lowerBound);
    QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/a")).lowerBound);
    QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/a/deep")).lowerBound);
    QVERIFY(FileDB::sizeInfo(driveRoot(driveOf(top))).lowerBound);

    QVERIFY(analyseAndWait(top));
    QVERIFY(initAndWait());
    QVERIFY(!FileDB::sizeInfo(top).lowerBound);
    // 10 + 3 + 20 = 33. The parent folder holds nothing but top, so it is whole as soon as top is.
    QCOMPARE(FileDB::sizeInfo(top).total, 33);
    QVERIFY(!FileDB::sizeInfo(parentPath(top)).lowerBound);
}

void TestFileDB::loadBeforeAnAnalysisLeavesItsFolderUnchecked()
{
    testutil::WorkDir work;
    QTemporaryDir treeDir;
    const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/top");
    const QString a = top + QStringLiteral("/a");
    testutil::mkfile(top, QStringLiteral("a/f"), 10);
    testutil::mkfile(top, QStringLiteral("a/deep/x/g"), 3);
    testutil::mkfile(top, QStringLiteral("b/g"), 20);
    QVERIFY(initAndWait());
    QVERIFY(analyseAndWait(a));
    // Grown since: a and a/deep have sub-folders their records never saw.
    testutil::mkfile(top, QStringLiteral("a/new/h"), 7);
    testutil::mkfile(top, QStringLiteral("a/deep/more/i"), 1);

    // An ordinary load compares the records with the folders on disk. It finds a/new and
    // a/deep/more without a record and marks a and a/deep, although both were whole when they were
    // measured. For top it is still b that is missing.
    QVERIFY(initAndWait());
    QVERIFY(FileDB::sizeInfo(a).lowerBound);
    QVERIFY(FileDB::sizeInfo(a + QStringLiteral("/deep")).lowerBound);
    QVERIFY(FileDB::sizeInfo(top).lowerBound);

    // Loaded for an analysis of a: nothing at or below a is checked (the
    // analysis measures it all again); what lies outside is as before.
    {
        QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeFileLoad);
        // The argument names the folder that is about to be analysed. initAndWait() takes none, so
        // this load has its own spy, which ends with the block.
        FileDB::init(a);
        QVERIFY(completed.wait(20000));
    }
    QVERIFY(FileDB::sizeInfo(a).known);
    // No mark here does not mean the total is right: it is still the old 13 bytes, without the 8
    // added since. Such a load is only fit to be followed by the analysis of the same folder.
    QVERIFY(!FileDB::sizeInfo(a).lowerBound);
    QVERIFY(!FileDB::sizeInfo(a + QStringLiteral("/deep")).lowerBound);
    QVERIFY(FileDB::sizeInfo(top).lowerBound);
    QVERIFY(FileDB::sizeInfo(driveRoot(driveOf(top))).lowerBound);

    // The analysis then gives what it gives after a whole load.
    QVERIFY(analyseAndWait(a));
    const SizeInfo measured = FileDB::sizeInfo(a);
    QVERIFY(!measured.lowerBound);
    // 10 + 3 + 7 + 1 = 21 bytes in a, of which 3 + 1 = 4 are in a/deep. top has no files of its
    // own and leaves out the 20 bytes of b, so its total is also 21.
    QCOMPARE(measured.total, 21);
    QVERIFY(!FileDB::sizeInfo(a + QStringLiteral("/deep")).lowerBound);
    QCOMPARE(FileDB::sizeInfo(a + QStringLiteral("/deep")).total, 4);
    // b never measured: top still leaves it out.
    QVERIFY(FileDB::sizeInfo(top).lowerBound);
    QCOMPARE(FileDB::sizeInfo(top).total, 21);
    QVERIFY(initAndWait());
    QVERIFY(!FileDB::sizeInfo(a).lowerBound);
    QVERIFY(FileDB::sizeInfo(top).lowerBound);
    QCOMPARE(FileDB::sizeInfo(a).total, 21);
}

void TestFileDB::removeEntryAdjustsTotals_data()
{
    QTest::addColumn<QString>("removed");
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<qint64>("bytes"); // what the records counted of it
    QTest::newRow("file") << QStringLiteral("a/b/f") << false << qint64(100);
    // The folder holds f with 100 bytes and c/g with 50. The bytes of the link inside it depend on
    // the temporary path, so the test adds them when it knows them.
    QTest::newRow("folder") << QStringLiteral("a/b") << true << qint64(150);
}

void TestFileDB::removeEntryAdjustsTotals()
{
    QFETCH(QString, removed);
    QFETCH(bool, isFolder);
    QFETCH(qint64, bytes);
    testutil::WorkDir work;
    QTemporaryDir treeDir;
    const QString base = QFileInfo(treeDir.path()).canonicalFilePath();
    const QString top = base + QStringLiteral("/top");
    testutil::mkfile(top, QStringLiteral("a/b/f"), 100);
    testutil::mkfile(top, QStringLiteral("a/b/c/g"), 50);
    testutil::mkfile(top, QStringLiteral("a/h"), 7);
    testutil::mkdirs(top, QStringLiteral("x"));
    testutil::mklink(top + QStringLiteral("/x"), top, QStringLiteral("a/b/ln"));
    QVERIFY(initAndWait());
    QVERIFY(analyseAndWait(top));
    const qint64 ln = testutil::lstatSize(top + QStringLiteral("/a/b/ln"));
    QCOMPARE(stored(top).total, 157 + ln);
    const qint64 rootBefore = stored(driveRoot(driveOf(top))).total;
    const qint64 baseBefore = stored(base).total;
    // Makes sure the link was recorded at all. Otherwise the empty answer expected after the
    // removal would prove nothing.
    QVERIFY(!FileDB::linksTo(top + QStringLiteral("/x")).isEmpty());

    // The folder's record counted its link's own bytes as well.
    if (isFolder)
        bytes += ln;
    const QString path = top + QLatin1Char('/') + removed;
    // The entry is gone from the disk before FileDB hears of it, so its size can no longer be read
    // there and has to come from the records and from what is left in the folder.
    QVERIFY(isFolder ? QDir(path).removeRecursively() : QFile::remove(path));
    QVERIFY(removeAndWait(path, isFolder));
    // For the file this is 157 + ln - 100 = 57 + ln. For the folder bytes is 150 + ln, which
    // leaves the 7 bytes of a/h.
    QCOMPARE(stored(top + QStringLiteral("/a")).total, 157 + ln - bytes);
    QCOMPARE(stored(top + QStringLiteral("/a")).files, 7);
    QCOMPARE(stored(top).total, 157 + ln - bytes);
    QCOMPARE(stored(base).total, baseBefore - bytes);
    // The difference has to travel up to the root, and exactly once at each level. Comparing with
    // the totals noted before the removal works whatever else the drive holds.
    QCOMPARE(stored(driveRoot(driveOf(top))).total, rootBefore - bytes);
    const DriveCache cache = FileDB::driveCache(driveOf(top));
    if (isFolder) {
        QVERIFY(!cache.sizes.contains(path));
        QVERIFY(!cache.sizes.contains(path + QStringLiteral("/c")));
        QVERIFY(!cache.links.contains(path + QStringLiteral("/ln")));
        QVERIFY(FileDB::linksTo(top + QStringLiteral("/x")).isEmpty());
        // A sibling whose name starts the same is not inside.
        QVERIFY(cache.sizes.contains(top + QStringLiteral("/a")));
    } else {
        // Only the link's bytes remain as own files of b, since ln + 100 - 100 = ln. The folder c
        // beside the removed file keeps its record and its 50 bytes.
        QCOMPARE(stored(top + QStringLiteral("/a/b")).files, ln + 100 - bytes);
        QCOMPARE(stored(top + QStringLiteral("/a/b/c")).total, 50);
    }
}

void TestFileDB::renameEntryMovesRecords()
{
    testutil::WorkDir work;
    QTemporaryDir treeDir;
    const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/top");
    testutil::mkfile(top, QStringLiteral("a/f"), 100);
    testutil::mkfile(top, QStringLiteral("a/sub/g"), 50);
    // The name begins with that of the folder renamed below. Records have to be matched by whole
    // path parts: a plain comparison of the beginning would move ab along with a.
    testutil::mkfile(top, QStringLiteral("ab/k"), 1);
    testutil::mkfile(top, QStringLiteral("d/e/h"), 7);
    testutil::mkdirs(top, QStringLiteral("target"));
    testutil::mklink(top + QStringLiteral("/target"), top, QStringLiteral("a/sub/ln"));
    QVERIFY(initAndWait());
    QVERIFY(analyseAndWait(top));
    const qint64 ln = testutil::lstatSize(top + QStringLiteral("/a/sub/ln"));
    const qint64 a = 150 + ln;
    QCOMPARE(stored(top).total, a + 8);

    // In place: records and links move, no total changes.
    FileDB::renameEntry(top + QStringLiteral("/a"), top + QStringLiteral("/renamed"));
    DriveCache cache = FileDB::driveCache(driveOf(top));
    QVERIFY(!cache.sizes.contains(top + QStringLiteral("/a")));
    QVERIFY(!cache.sizes.contains(top + QStringLiteral("/a/sub")));
    QCOMPARE(cache.sizeOf(top + QStringLiteral("/renamed")).total, a);
    QCOMPARE(cache.sizeOf(top + QStringLiteral("/renamed/sub")).total, 50 + ln);
    QCOMPARE(cache.sizeOf(top + QStringLiteral("/ab")).total, 1);
    // The link's own path lies inside the moved folder and changes with it, while its target
    // stays. linksTo() has to give the new path and not the old one.
    QCOMPARE(FileDB::linksTo(top + QStringLiteral("/target")), QStringList { top + QStringLiteral("/renamed/sub/ln") });
    QCOMPARE(stored(top).total, a + 8);

    // Into another folder: the totals of the old and the new ancestors follow.
    FileDB::renameEntry(top + QStringLiteral("/renamed"), top + QStringLiteral("/d/e/moved"));
    QCOMPARE(stored(top + QStringLiteral("/d/e/moved")).total, a);
    // d/e had 7 bytes and gains a. top lies above both the old and the new place, so it loses and
    // gains the same amount and stays at a + 8.
    QCOMPARE(stored(top + QStringLiteral("/d/e")).total, 7 + a);
    QCOMPARE(stored(top + QStringLiteral("/d")).total, 7 + a);
    QCOMPARE(stored(top).total, a + 8);
    QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/d")).lowerBound);

    // A folder never measured moved in: the new parent leaves it out.
    FileDB::renameEntry(top + QStringLiteral("/nowhere"), top + QStringLiteral("/ab/nowhere"));
    QVERIFY(FileDB::sizeInfo(top + QStringLiteral("/ab")).lowerBound);
    QCOMPARE(stored(top + QStringLiteral("/ab")).total, 1);
}

// A rename or a move to the trash is written to the cache file soon after,
// so the next start shows the folders as they are, not as they were.
void TestFileDB::renameAndTrashReachTheCacheFile()
{
    testutil::WorkDir work;
    QTemporaryDir treeDir;
    const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/top");
    testutil::mkfile(top, QStringLiteral("old/f"), 100);
    testutil::mkfile(top, QStringLiteral("gone/g"), 30);
    QVERIFY(initAndWait());
    QVERIFY(analyseAndWait(top));
    const QString file = work.path() + QLatin1Char('/') + cacheFileName(driveOf(top));
    // Reads the file from disk at each call, so it shows what a restart would find and not what
    // the registry holds.
    const auto saved = [&file] {
        DriveCache cache;
        loadCache(cache, file);
        return cache;
    };
    QCOMPARE(saved().sizeOf(top).total, qint64(130));

    FileDB::renameEntry(top + QStringLiteral("/old"), top + QStringLiteral("/new"));
    QVERIFY(QDir(top + QStringLiteral("/gone")).removeRecursively());
    QVERIFY(removeAndWait(top + QStringLiteral("/gone"), true));
    // The write follows some time after the change, so the file is read again and again until the
    // new name appears. The checks after this use one copy of it.
    QTRY_VERIFY_WITH_TIMEOUT(saved().sizes.contains(top + QStringLiteral("/new")), 10000);
    const DriveCache cache = saved();
    QVERIFY(!cache.sizes.contains(top + QStringLiteral("/old")));
    QVERIFY(!cache.sizes.contains(top + QStringLiteral("/gone")));
    QCOMPARE(cache.sizeOf(top + QStringLiteral("/new")).total, qint64(100));
    QCOMPARE(cache.sizeOf(top).total, qint64(100));

    // A restart reads them back.
    QVERIFY(initAndWait());
    QCOMPARE(stored(top + QStringLiteral("/new")).total, qint64(100));
    QCOMPARE(stored(top).total, qint64(100));

    // Quitting right after a change still writes it.
    FileDB::renameEntry(top + QStringLiteral("/new"), top + QStringLiteral("/newer"));
    // Emits the application's signal by name without ending the event loop. The slots connected to
    // it run inside this call, and the file is read right after it with no wait, so a pending
    // write has to be finished by then.
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    QVERIFY(saved().sizes.contains(top + QStringLiteral("/newer")));
    QVERIFY(initAndWait());
    QCOMPARE(stored(top + QStringLiteral("/newer")).total, qint64(100));
}

void TestFileDB::backslashIsANameCharacter()
{
    testutil::WorkDir work;
    QTemporaryDir treeDir;
    const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/top");
    const QString odd = top + QStringLiteral("/back\\slash");
    testutil::mkfile(odd, QStringLiteral("f"), 40);
    // This is the path the odd name would turn into if backslashes were taken for separators. It
    // really exists, so a mix-up would show as a wrong record and not just as a missing folder.
    testutil::mkfile(top, QStringLiteral("back/slash/g"), 2);
    QVERIFY(initAndWait());
    QVERIFY(analyseAndWait(odd));
    const DriveCache cache = FileDB::driveCache(driveOf(top));
    QCOMPARE(cache.sizeOf(odd).total, 40);
    QVERIFY(!cache.sizes.contains(top + QStringLiteral("/back/slash")));
    QVERIFY(!cache.sizes.contains(top + QStringLiteral("/back")));
    // The other folder, never measured, leaves top partial.
    QCOMPARE(cache.sizeOf(top).total, 40);
    QVERIFY(FileDB::sizeInfo(top).lowerBound);
    QVERIFY(analyseAndWait(top));
    // 40 bytes in the folder with the backslash plus 2 in back/slash. The first keeps its own
    // record after top has been measured as a whole.
    QCOMPARE(FileDB::sizeInfo(top).total, 42);
    QCOMPARE(FileDB::sizeInfo(odd).total, 40);
}

// Three folders whose names differ only in bytes that are not UTF-8 keep
// three records, in the registry and through the cache file.
void TestFileDB::namesThatAreNotUtf8KeepTheirBytes()
{
    testutil::WorkDir work;
    QTemporaryDir treeDir;
    const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/top");
    QVERIFY(QDir().mkpath(top));
    // The bytes ff and fe never occur in UTF-8, and c3 starts a two-byte sequence that does not
    // follow. A usual conversion would turn each into the same replacement character, and the
    // three names would share one key.
    const QByteArray names[] = { "n\xff", "n\xfe", "n\xc3" };
    for (int i = 0; i < 3; ++i) {
        const QByteArray dir = QFile::encodeName(top) + '/' + names[i];
        QCOMPARE(::mkdir(dir.constData(), 0755), 0);
        QFile f;
        const int fd = ::open((dir + "/f").constData(), O_CREAT | O_WRONLY, 0644);
        // The files get 100, 200 and 300 bytes without any data being written. Different sizes
        // show whether a record belongs to its own name, and together they make the 600 expected
        // for top.
        QVERIFY(fd >= 0 && ::ftruncate(fd, 100 * (i + 1)) == 0);
        ::close(fd);
    }
    QVERIFY(initAndWait());
    QVERIFY(analyseAndWait(top));
    // The sizes are already in the registry and the cache file, so the tree is no longer needed.
    // It goes before the checks because a failed one returns at once, and through rm because the
    // names hold bytes that a conversion could change.
    QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), QStringLiteral("--"), top });
    auto check = [&](const DriveCache& cache) {
        for (int i = 0; i < 3; ++i) {
            const QString key = top + QLatin1Char('/') + fromNativeBytes(names[i]);
            if (cache.sizeOf(key).total != 100 * (i + 1))
                return false;
        }
        return cache.sizeOf(top).total == 600;
    };
    QVERIFY(check(FileDB::driveCache(driveOf(top))));
    DriveCache saved;
    loadCache(saved, work.path() + QLatin1Char('/') + cacheFileName(driveOf(top)));
    QVERIFY(check(saved));
}

void TestFileDB::rollUpSaturates()
{
    testutil::WorkDir work;
    QTemporaryDir treeDir(QStringLiteral("/dev/shm/dirkeep-XXXXXX"));
    // Files of 2^62 bytes exceed what common disk file systems allow. On tmpfs they can be made by
    // setting the length alone, which takes up no memory for their contents.
    if (!treeDir.isValid() || QStorageInfo(treeDir.path()).fileSystemType() != "tmpfs")
        QSKIP("needs a tmpfs at /dev/shm for files of exabytes");
    // Two such files already make 2^63, one more than a qint64 can hold, so the sum of the three
    // would wrap around without a limit.
    const qint64 fourEiB = qint64(1) << 62;
    const QString top = treeDir.path() + QStringLiteral("/top");
    for (const QString& name : { QStringLiteral("a/1"), QStringLiteral("b/2"), QStringLiteral("c/3") }) {
        const QString path = top + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(fourEiB));
    }
    QVERIFY(initAndWait());
    // Each folder is analysed alone, so the total of top comes from adding up stored records in
    // the roll-up, which is the addition under test here.
    for (const QString& sub : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") })
        QVERIFY(analyseAndWait(top + QLatin1Char('/') + sub));
    const qint64 most = std::numeric_limits<qint64>::max();
    QCOMPARE(FileDB::sizeInfo(top).total, most);
    // A total cut off at the largest value is not marked as a lower bound: the mark speaks of
    // folders that were not measured, and all three were.
    QVERIFY(!FileDB::sizeInfo(top).lowerBound);
    QCOMPARE(FileDB::sizeInfo(treeDir.path()).total, most);
    QVERIFY(FileDB::sizeInfo(driveRoot(driveOf(top))).total > 0);
    QVERIFY(QFile::remove(top + QStringLiteral("/a/1")));
    QVERIFY(removeAndWait(top + QStringLiteral("/a/1"), false));
    QCOMPARE(FileDB::sizeInfo(top + QStringLiteral("/a")).total, 0);
    // After the removal 8 EiB really remain, still one byte more than fits. What the limit cut off
    // is not kept anywhere in the total, so only the sign is checked, which a wrapped sum would
    // fail.
    QVERIFY(FileDB::sizeInfo(top).total > 0);
}

void TestFileDB::unreadableFoldersAreCounted()
{
    testutil::WorkDir work;
    QTemporaryDir treeDir;
    const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/top");
    testutil::mkfile(top, QStringLiteral("open/o"), 5);
    for (const QString& name : { QStringLiteral("l1"), QStringLiteral("l2"), QStringLiteral("deep/l3") }) {
        testutil::mkfile(top, name + QStringLiteral("/x"), 1000);
        // Mode 0 on the folder itself, after its file has been made. The third one lies one level
        // deeper, so the count has to include folders found on the way down.
        QVERIFY(::chmod(QFile::encodeName(top + QLatin1Char('/') + name).constData(), 0) == 0);
    }
    if (!accessOverrideDropped)
        QSKIP("cannot give up the right to read every folder");
    QVERIFY(initAndWait());
    QVERIFY(analyseAndWait(top));
    // The permissions come back before the first comparison, which could end the test. The
    // temporary folder can then be removed, and the second analysis can read everything.
    for (const QString& name : { QStringLiteral("l1"), QStringLiteral("l2"), QStringLiteral("deep/l3") })
        ::chmod(QFile::encodeName(top + QLatin1Char('/') + name).constData(), 0755);
    QCOMPARE(FileDB::unreadableFolders(), 3);
    QCOMPARE(FileDB::completionNote(), QStringLiteral(" 完了 (読み取れないフォルダ: 3)"));
    QCOMPARE(FileDB::sizeInfo(top).total, 5);

    QVERIFY(analyseAndWait(top));
    // Count and note belong to the latest analysis and start again with each one. The total is now
    // 5 + 3 * 1000 = 3005.
    QCOMPARE(FileDB::unreadableFolders(), 0);
    QCOMPARE(FileDB::completionNote(), QString());
    QCOMPARE(FileDB::sizeInfo(top).total, 3005);
}

// A folder that cannot be read, or only in part, is named with why; its
// total and the totals above it are lower bounds, in both measures, also
// after a restart; the analysis that reads it again clears the marks.
void TestFileDB::unreadableFoldersAreLowerBounds()
{
    testutil::WorkDir work;
    QTemporaryDir treeDir;
    const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/top");
    testutil::mkfile(top, QStringLiteral("open/o"), 5);
    testutil::mkfile(top, QStringLiteral("locked/x"), 1000);
    testutil::mkfile(top, QStringLiteral("deep/noexec/y"), 2000);
    const QByteArray locked = QFile::encodeName(top + QStringLiteral("/locked"));
    const QByteArray noexec = QFile::encodeName(top + QStringLiteral("/deep/noexec"));
    QVERIFY(::chmod(locked.constData(), 0) == 0);
    // Read without execute permission: the names in the folder can be listed, but the size of y
    // cannot be asked for. This is the folder read in part, while the locked one cannot be opened
    // at all.
    QVERIFY(::chmod(noexec.constData(), 0444) == 0);
    // Gives the permissions back on every way out, including a failed check or a skip. It is
    // declared after treeDir, so it is destroyed first, and the temporary folder can be emptied
    // when its turn comes.
    struct Restore {
        QByteArray a, b;
        ~Restore()
        {
            ::chmod(a.constData(), 0755);
            ::chmod(b.constData(), 0755);
        }
    } restore { locked, noexec };
    if (!accessOverrideDropped)
        QSKIP("cannot give up the right to read every folder");
    QVERIFY(initAndWait());
    QVERIFY(analyseAndWait(top));

    const QString denied = QStringLiteral("アクセスが拒否されました");
    const QVector<UnreadableFolder> list = FileDB::unreadableList();
    QCOMPARE(list.size(), 2);
    // The list is in path order, with deep before locked, and not in the order in which the
    // folders were made.
    QCOMPARE(list.at(0).path, top + QStringLiteral("/deep/noexec"));
    QCOMPARE(list.at(1).path, top + QStringLiteral("/locked"));
    QCOMPARE(list.at(0).reason, denied);
    QCOMPARE(list.at(1).error, EACCES);
    QCOMPARE(FileDB::unreadableFolders(), 2);
    // Runs once on the fresh results and once after a reload. A failed QVERIFY in here returns
    // from the lambda only, so each call is followed by a look at currentTestFailed(); without it
    // the test would go on after a failure.
    auto check = [&] {
        QCOMPARE(FileDB::sizeInfo(top + QStringLiteral("/locked")).unreadableReason, denied);
        QCOMPARE(FileDB::sizeInfo(top + QStringLiteral("/deep/noexec")).unreadableReason, denied);
        QVERIFY(FileDB::sizeInfo(top + QStringLiteral("/locked")).lowerBound);
        QVERIFY(FileDB::sizeInfo(top + QStringLiteral("/deep")).lowerBound);
        // The folder above an unreadable one is a lower bound but is not unreadable itself. The
        // reason stays with the folder that could not be read, and only the incompleteness is
        // passed upwards.
        QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/deep")).unreadable());
        QVERIFY(FileDB::sizeInfo(top).lowerBound);
        QVERIFY(FileDB::sizeInfo(parentPath(top)).lowerBound);
        QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/open")).lowerBound);
        QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/open")).unreadable());
        QCOMPARE(FileDB::sizeInfo(top).total, 5);
        QVERIFY(FileDB::sizeInfo(top).allocatedKnown);
    };
    check();
    if (QTest::currentTestFailed())
        return;
    // Kept in the drive's second file: the marks come back with the cache.
    QVERIFY(initAndWait());
    check();
    if (QTest::currentTestFailed())
        return;
    // The list describes an analysis run in this session, so it is empty after a load, although
    // the marks on the folders themselves have come back.
    QVERIFY(FileDB::unreadableList().isEmpty());

    ::chmod(locked.constData(), 0755);
    ::chmod(noexec.constData(), 0755);
    QVERIFY(analyseAndWait(top));
    QVERIFY(FileDB::unreadableList().isEmpty());
    QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/locked")).unreadable());
    QVERIFY(!FileDB::sizeInfo(top).lowerBound);
    // 5 + 1000 + 2000 = 3005. The load that follows shows that the marks were also taken out of
    // what is stored on disk and do not return with it.
    QCOMPARE(FileDB::sizeInfo(top).total, 3005);
    QVERIFY(initAndWait());
    QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/deep/noexec")).unreadable());
    QVERIFY(!FileDB::sizeInfo(top).lowerBound);
}

// Creates the application object before the first slot runs, so qApp is valid in initTestCase().
// The moc file has to be included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(TestFileDB)
#include "tst_filedb.moc"
