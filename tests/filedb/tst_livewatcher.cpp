// Totals that follow the disk while the program runs: a change under a
// watched tree moves the folder's record and every record above it, in both
// measures, so that they equal what a walk of the disk finds now; lost events
// and old cache files are made good by a background re-check.

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filedb/cacheclaims.h"
#include "filedb/filedb.h"
#include "filedb/historybaseline.h"
#include "filedb/historyfile.h"
#include "filedb/livetotals.h"
#include "filedb/livewatcher.h"
#include "filedb/recheck.h"
#include "filedb/sizeage.h"
#include "support/foregroundwork.h"
#include "testutil.h"

namespace {

// Generous: the machine is loaded and the suite runs in parallel.
constexpr int waitMs = 30000;

bool initAndWait()
{
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeFileLoad);
    FileDB::init();
    return completed.wait(waitMs) && completed.count() == 1;
}

bool analyseAndWait(const QString& path)
{
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
    FileDB::analize(path);
    return completed.wait(waitMs * 2);
}

// The tree analysed, a file added to it while the program was not running,
// and the program started again on its cache (its numbers now stale).
bool analysedThenGrown(const QString& top)
{
    if (!initAndWait() || !analyseAndWait(top))
        return false;
    testutil::mkfilled(top, QStringLiteral("a/b/later"), 4444);
    return initAndWait();
}

QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

struct Measure {
    qint64 length = 0;
    qint64 allocated = 0;
};

// A file with several names: counted once, under the name that sorts first.
struct Linked {
    QByteArray first;
    Measure size;
};

// An independent walk with plain system calls: for every folder at and below
// `path`, the length and the blocks of every entry below it that is not a
// folder; files with several names go to `linked`.
Measure walkOnce(const QString& path, QHash<QString, Measure>* folders, QHash<QPair<quint64, quint64>, Linked>* linked)
{
    Measure sum;
    const QByteArray native = QFile::encodeName(path);
    if (DIR* dir = ::opendir(native.constData())) {
        while (const dirent* e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray full = native + '/' + name;
            struct stat st;
            if (::lstat(full.constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                const Measure below = walkOnce(QFile::decodeName(full), folders, linked);
                sum.length += below.length;
                sum.allocated += below.allocated;
            } else if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
                Linked& l = (*linked)[qMakePair(quint64(st.st_dev), quint64(st.st_ino))];
                if (l.first.isEmpty() || full < l.first)
                    l = Linked { full, Measure { qint64(st.st_size), qint64(st.st_blocks) * 512 } };
            } else {
                sum.length += qint64(st.st_size);
                sum.allocated += qint64(st.st_blocks) * 512;
            }
        }
        ::closedir(dir);
    }
    folders->insert(path, sum);
    return sum;
}

Measure walk(const QString& path, QHash<QString, Measure>* folders)
{
    QHash<QPair<quint64, quint64>, Linked> linked;
    Measure sum = walkOnce(path, folders, &linked);
    for (const Linked& l : qAsConst(linked)) {
        const QString name = QFile::decodeName(l.first);
        for (auto it = folders->begin(); it != folders->end(); ++it) {
            if (name.startsWith(it.key() + QLatin1Char('/'))) {
                it->length += l.size.length;
                it->allocated += l.size.allocated;
            }
        }
        sum.length += l.size.length;
        sum.allocated += l.size.allocated;
    }
    return sum;
}

// Empty when every folder of the tree has a record equal to the walk, in
// both measures, the folder above the tree has moved along, and no record
// under the tree names a folder that is gone; otherwise what differs.
QString mismatch(const QString& top)
{
    QHash<QString, Measure> folders;
    const Measure whole = walk(top, &folders);
    QStringList wrong;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        const SizeInfo info = FileDB::sizeInfo(it.key());
        if (!info.known || info.total != it->length || !info.allocatedKnown || info.allocated != it->allocated)
            wrong.append(QStringLiteral("%1: %2/%3 stored %4/%5")
                             .arg(it.key())
                             .arg(it->length)
                             .arg(it->allocated)
                             .arg(info.total)
                             .arg(info.allocated));
    }
    // The test's temporary folder holds the tree alone: its total is the tree's.
    const SizeInfo above = FileDB::sizeInfo(QFileInfo(top).path());
    if (above.total != whole.length || above.allocated != whole.allocated)
        wrong.append(QStringLiteral("above: %1/%2 stored %3/%4")
                         .arg(whole.length)
                         .arg(whole.allocated)
                         .arg(above.total)
                         .arg(above.allocated));
    const std::shared_ptr<const DriveCache> cache = FileDB::driveRecords(QLatin1Char('/'));
    for (auto it = cache->sizes.cbegin(); it != cache->sizes.cend(); ++it) {
        if ((it.key() == top || it.key().startsWith(top + QLatin1Char('/'))) && !folders.contains(it.key()))
            wrong.append(QStringLiteral("gone but recorded: %1").arg(it.key()));
    }
    wrong.sort();
    return wrong.join(QLatin1Char('\n'));
}

// True when every folder of the tree is watched.
bool allLive(const QString& top)
{
    QHash<QString, Measure> folders;
    walk(top, &folders);
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        if (!FileDB::sizeInfo(it.key()).live)
            return false;
    }
    return true;
}

// For every folder of the tree: true when it and every recorded folder below
// it are watched, by the watcher's own account of single folders.
QHash<QString, bool> whollyWatched(const QString& top)
{
    QHash<QString, Measure> folders;
    walk(top, &folders);
    const LiveWatcher& watcher = FileDB::liveTotals()->watcher();
    QHash<QString, bool> whole;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        bool all = watcher.isWatched(it.key());
        for (auto below = folders.cbegin(); all && below != folders.cend(); ++below) {
            if (below.key().startsWith(it.key() + QLatin1Char('/')) && FileDB::sizeInfo(below.key()).known)
                all = watcher.isWatched(below.key());
        }
        whole.insert(it.key(), all);
    }
    return whole;
}

void makeTree(const QString& top)
{
    testutil::mkfilled(top, QStringLiteral("a/f1"), 1000);
    testutil::mkfilled(top, QStringLiteral("a/b/f2"), 5000);
    testutil::mkfilled(top, QStringLiteral("c/f3"), 300);
    testutil::mkfile(top, QStringLiteral("d/e/f/sparse"), 1 << 20);
    testutil::mkfilled(top, QStringLiteral("d/e/f/g/h"), 70000);
    testutil::mkfilled(top, QStringLiteral("top-file"), 12);
}

bool rename(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool append(const QString& path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::Append))
        return false;
    return f.write(QByteArray(int(bytes), 'x')) == bytes;
}

// The snapshots of one tree in the history file, decoded, in append order.
QVector<HistorySnapshot> snapshotsOf(const QString& historyPath, const QString& tree)
{
    const HistoryFile::Contents c
        = HistoryFile::read(historyPath, [](const QVector<HistorySnapshot>&, int) { return true; });
    QVector<HistorySnapshot> out;
    for (const HistorySnapshot& s : c.snapshots) {
        if (s.tree == tree)
            out.append(s);
    }
    return out;
}

QHash<QString, HistoryValues> valuesByPath(const HistorySnapshot& s)
{
    QHash<QString, HistoryValues> out;
    for (int i = 0; i < s.paths.size(); ++i)
        out.insert(s.absolutePath(s.paths.at(i)), s.values.at(i));
    return out;
}

} // namespace

class TestLiveWatcher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void changes_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* kind : { "create file", "append", "truncate", "remove file", "rename within",
                 "move between folders", "move file in", "move file out", "folder create", "folder remove",
                 "folder rename", "folder move within", "folder move in", "folder move out", "ten levels loop" })
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void changes()
    {
        QFETCH(QString, change);
        testutil::WorkDir work;
        QTemporaryDir base;
        QTemporaryDir outsideDir;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        const QString outside = canonical(outsideDir.path());
        makeTree(top);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(top));
        FileDB::startLiveTotals(-1, -1);
        QVERIFY(FileDB::liveTotals());
        QVERIFY(FileDB::liveTotals()->watcher().isAvailable());
        QTRY_VERIFY_WITH_TIMEOUT(allLive(top), waitMs);
        QCOMPARE(mismatch(top), QString());
        const qint64 confirmedBefore = FileDB::sizeInfo(top + QStringLiteral("/a")).confirmed;
        QVERIFY(confirmedBefore > 0);
        QSignalSpy sizes(FileDB::instance(), &FileDB::signal_sizesChanged);

        if (change == QLatin1String("create file")) {
            testutil::mkfilled(top, QStringLiteral("a/new"), 20000);
        } else if (change == QLatin1String("append")) {
            QVERIFY(append(top + QStringLiteral("/a/b/f2"), 70000));
        } else if (change == QLatin1String("truncate")) {
            QVERIFY(QFile::resize(top + QStringLiteral("/d/e/f/g/h"), 10));
        } else if (change == QLatin1String("remove file")) {
            QVERIFY(QFile::remove(top + QStringLiteral("/a/f1")));
        } else if (change == QLatin1String("rename within")) {
            QVERIFY(rename(top + QStringLiteral("/a/f1"), top + QStringLiteral("/a/f1-renamed")));
            QVERIFY(append(top + QStringLiteral("/a/f1-renamed"), 3000));
        } else if (change == QLatin1String("move between folders")) {
            QVERIFY(rename(top + QStringLiteral("/a/b/f2"), top + QStringLiteral("/d/e/f2")));
        } else if (change == QLatin1String("move file in")) {
            testutil::mkfilled(outside, QStringLiteral("incoming"), 40000);
            QVERIFY(rename(outside + QStringLiteral("/incoming"), top + QStringLiteral("/c/incoming")));
        } else if (change == QLatin1String("move file out")) {
            QVERIFY(rename(top + QStringLiteral("/d/e/f/g/h"), outside + QStringLiteral("/h")));
        } else if (change == QLatin1String("folder create")) {
            testutil::mkfilled(top, QStringLiteral("c/n/m/x"), 2000);
            testutil::mkfilled(top, QStringLiteral("c/n/y"), 3000);
        } else if (change == QLatin1String("folder remove")) {
            QVERIFY(QDir(top + QStringLiteral("/d")).removeRecursively());
        } else if (change == QLatin1String("folder rename")) {
            QVERIFY(rename(top + QStringLiteral("/d/e"), top + QStringLiteral("/d/e2")));
        } else if (change == QLatin1String("folder move within")) {
            QVERIFY(rename(top + QStringLiteral("/d/e/f"), top + QStringLiteral("/a/b/f")));
        } else if (change == QLatin1String("folder move in")) {
            testutil::mkfilled(outside, QStringLiteral("t/u/v"), 9000);
            testutil::mkfilled(outside, QStringLiteral("t/w"), 100);
            QVERIFY(rename(outside + QStringLiteral("/t"), top + QStringLiteral("/a/t")));
        } else if (change == QLatin1String("folder move out")) {
            QVERIFY(rename(top + QStringLiteral("/d/e"), outside + QStringLiteral("/e")));
        } else if (change == QLatin1String("ten levels loop")) {
            const QString deep = QStringLiteral("l1/l2/l3/l4/l5/l6/l7/l8/l9/l10");
            for (int round = 0; round < 5; ++round) {
                QString rel;
                for (const QString& part : deep.split(QLatin1Char('/'))) {
                    rel += (rel.isEmpty() ? QString() : QStringLiteral("/")) + part;
                    testutil::mkfilled(top, rel + QStringLiteral("/file"), 100 * (round + 1));
                }
                if (round < 4)
                    QVERIFY(QDir(top + QStringLiteral("/l1")).removeRecursively());
            }
        }

        QTRY_COMPARE_WITH_TIMEOUT(mismatch(top), QString(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(sizes.count() > 0 || change == QLatin1String("rename within"), waitMs);
        // What changed was confirmed just now; new folders are watched too.
        QTRY_VERIFY_WITH_TIMEOUT(allLive(top), waitMs);
        QVERIFY(FileDB::sizeInfo(top).live);
    }

    // A folder that keeps changing has its entries kept: after its first
    // read, a change reads only the entries its events name, and the totals
    // stay exact in both measures. With no room to keep them (the cap), the
    // folder is read whole each time, exact all the same.
    void changingFolderReadByEntry_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        for (bool kept : { true, false }) {
            const char* suffix = kept ? "" : " (nothing kept)";
            for (const char* kind : { "append", "create", "remove", "truncate", "rename", "replaced by a folder",
                     "re-check between", "second name" })
                QTest::addRow("%s%s", kind, suffix) << QString::fromLatin1(kind) << kept;
        }
    }
    void changingFolderReadByEntry()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        constexpr int many = 2000;
        testutil::WorkDir work;
        QTemporaryDir base;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        makeTree(top);
        for (int i = 0; i < many; ++i)
            testutil::mkfilled(top, QStringLiteral("many/f%1").arg(i), 10 + i);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(top));
        FileDB::startLiveTotals(-1, -1);
        LiveWatcher& watcher = FileDB::liveTotals()->watcher();
        if (!kept)
            watcher.setKeptEntriesCap(100);
        QTRY_VERIFY_WITH_TIMEOUT(allLive(top), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isSettled(), waitMs);
        const QString folder = top + QStringLiteral("/many");
        // Folders above the tree (the system's temporary folder) change too.
        watcher.countEntriesReadIn(top);
        // The first change reads the folder whole (once its total is
        // exact, the read is done).
        QVERIFY(append(folder + QStringLiteral("/f0"), 5000));
        QTRY_COMPARE_WITH_TIMEOUT(mismatch(top), QString(), waitMs);
        if (change == QLatin1String("re-check between")) {
            // Measured by someone else: what was kept is not trusted.
            QSignalSpy ended(FileDB::instance(), &FileDB::signal_recheckEnded);
            FileDB::liveTotals()->recheck().add({ top });
            QVERIFY(ended.wait(waitMs));
        }
        const qint64 readBefore = watcher.entriesRead();
        if (change == QLatin1String("append") || change == QLatin1String("re-check between")) {
            QVERIFY(append(folder + QStringLiteral("/f1"), 7000));
            QVERIFY(append(folder + QStringLiteral("/f0"), 100));
        } else if (change == QLatin1String("create")) {
            testutil::mkfilled(folder, QStringLiteral("new"), 30000);
        } else if (change == QLatin1String("remove")) {
            QVERIFY(QFile::remove(folder + QStringLiteral("/f3")));
        } else if (change == QLatin1String("truncate")) {
            QVERIFY(QFile::resize(folder + QStringLiteral("/f4"), 1 << 20));
        } else if (change == QLatin1String("rename")) {
            QVERIFY(rename(folder + QStringLiteral("/f5"), folder + QStringLiteral("/f5-renamed")));
        } else if (change == QLatin1String("replaced by a folder")) {
            QVERIFY(QFile::remove(folder + QStringLiteral("/f6")));
            testutil::mkfilled(folder, QStringLiteral("f6/inside"), 4321);
        } else if (change == QLatin1String("second name")) {
            QSignalSpy ended(FileDB::instance(), &FileDB::signal_recheckEnded);
            QVERIFY(::link(QFile::encodeName(folder + QStringLiteral("/f7")).constData(),
                        QFile::encodeName(folder + QStringLiteral("/f7-too")).constData())
                == 0);
            // Where a file with several names counts is the re-check's to say.
            QVERIFY(ended.wait(waitMs));
        }
        QTRY_COMPARE_WITH_TIMEOUT(mismatch(top), QString(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(allLive(top), waitMs);
        // Entry by entry: a few names; read whole: every entry again.
        const bool byEntry
            = kept && change != QLatin1String("re-check between") && change != QLatin1String("second name");
        if (byEntry)
            QVERIFY2(watcher.entriesRead() - readBefore < 20,
                qPrintable(QString::number(watcher.entriesRead() - readBefore)));
        else
            QTRY_VERIFY_WITH_TIMEOUT(watcher.entriesRead() - readBefore >= many - 1, waitMs);
    }

    // A file's number of names changes: no single folder can tell where the
    // file counts, so its tree is walked again and ends exact.
    void hardLinkSendsTreeToRecheck()
    {
        testutil::WorkDir work;
        QTemporaryDir base;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        makeTree(top);
        QVERIFY(::link(QFile::encodeName(top + QStringLiteral("/c/f3")).constData(),
                    QFile::encodeName(top + QStringLiteral("/a/b/f3-too")).constData())
            == 0);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(top));
        QCOMPARE(mismatch(top), QString());
        FileDB::startLiveTotals(-1, -1);
        QTRY_VERIFY_WITH_TIMEOUT(allLive(top), waitMs);
        QSignalSpy ended(FileDB::instance(), &FileDB::signal_recheckEnded);
        QVERIFY(::link(QFile::encodeName(top + QStringLiteral("/c/f3")).constData(),
                    QFile::encodeName(top + QStringLiteral("/0-first")).constData())
            == 0);
        QVERIFY(ended.wait(waitMs));
        QTRY_COMPARE_WITH_TIMEOUT(mismatch(top), QString(), waitMs);
    }

    // The system's queue ran over: what was lost is found by walking the
    // watched trees again.
    void overflowRechecks()
    {
        testutil::WorkDir work;
        QTemporaryDir base;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        makeTree(top);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(top));
        // Changes made while nothing watched: as if their events were lost.
        testutil::mkfilled(top, QStringLiteral("a/lost"), 30000);
        QVERIFY(QDir(top + QStringLiteral("/d/e/f/g")).removeRecursively());
        FileDB::startLiveTotals(-1, -1);
        QTRY_VERIFY_WITH_TIMEOUT(FileDB::liveTotals()->watcher().isWatched(top), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(FileDB::liveTotals()->watcher().isSettled(), waitMs);
        QVERIFY(!mismatch(top).isEmpty());
        // The gone folder's record cannot be watched: the totals above it
        // are not shown as live.
        QVERIFY(!FileDB::sizeInfo(top).live);
        QVERIFY(FileDB::sizeInfo(top + QStringLiteral("/a")).live);
        QSignalSpy ended(FileDB::instance(), &FileDB::signal_recheckEnded);
        FileDB::liveTotals()->watcher().injectOverflow();
        QVERIFY(ended.wait(waitMs));
        QCOMPARE(ended.at(0).at(0).toBool(), false);
        QCOMPARE(mismatch(top), QString());
        QVERIFY(FileDB::liveTotals()->recheck().walkedAtIdle());
        QVERIFY(FileDB::sizeInfo(top + QStringLiteral("/a")).live);
    }

    // More folders than the budget: the tree shown last goes first, shallow
    // folders before deep ones; the rest are not live.
    void budgetSmallerThanTree()
    {
        testutil::WorkDir work;
        QTemporaryDir base;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        makeTree(top);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(top));
        FileDB::startLiveTotals(3, -1);
        LiveWatcher& watcher = FileDB::liveTotals()->watcher();
        QCOMPARE(watcher.budget(), qint64(3));
        FileDB::noteShown(top);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isWatched(top), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isSettled(), waitMs);
        QCOMPARE(watcher.watchCount(), 3);
        QVERIFY(watcher.isWatched(top + QStringLiteral("/a")));
        QVERIFY(watcher.isWatched(top + QStringLiteral("/c")));
        QVERIFY(!watcher.isWatched(top + QStringLiteral("/d")));
        // Live only where everything below is watched too.
        QVERIFY(!FileDB::sizeInfo(top).live);
        QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/a")).live);
        QVERIFY(FileDB::sizeInfo(top + QStringLiteral("/c")).live);
        QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/d")).live);
        QVERIFY(!FileDB::sizeInfo(top + QStringLiteral("/d/e/f/g")).live);
        QVERIFY(FileDB::sizeInfo(top + QStringLiteral("/d/e/f/g")).known);
        // A change in a live folder still moves every total above.
        testutil::mkfilled(top, QStringLiteral("c/more"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(mismatch(top), QString(), waitMs);
        // A folder made in a live folder while every watch is taken: it is
        // watched in place of another, so what is put in it later counts.
        QVERIFY(QDir(top).mkdir(QStringLiteral("new")));
        QTRY_VERIFY_WITH_TIMEOUT(FileDB::sizeInfo(top + QStringLiteral("/new")).live, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(FileDB::liveTotals()->watcher().isSettled(), waitMs);
        // The watches are placed again around the new folder: all three
        // once that has run (it may still be under way when settled).
        QTRY_COMPARE_WITH_TIMEOUT(FileDB::liveTotals()->watcher().watchCount(), 3, waitMs);
        testutil::mkfilled(top, QStringLiteral("new/inside.bin"), 7000);
        QTRY_COMPARE_WITH_TIMEOUT(mismatch(top), QString(), waitMs);
        // The tree around it shown afterwards, and another folder made: the
        // watches are placed again, the folders made still before the rest of
        // the shown tree, so what goes into either counts.
        FileDB::liveTotals()->noteShown(top);
        QVERIFY(QDir(top).mkdir(QStringLiteral("new2")));
        QTRY_VERIFY_WITH_TIMEOUT(FileDB::sizeInfo(top + QStringLiteral("/new2")).live, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(FileDB::liveTotals()->watcher().isSettled(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(FileDB::liveTotals()->watcher().watchCount(), 3, waitMs);
        QVERIFY(watcher.isWatched(top + QStringLiteral("/new")));
        testutil::mkfilled(top, QStringLiteral("new/second.bin"), 3000);
        testutil::mkfilled(top, QStringLiteral("new2/inside.bin"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(mismatch(top), QString(), waitMs);
    }

    // A tree analysed for the first time is watched once its analysis ends:
    // what changed after the walk passed a folder and before its watch was
    // placed is read again then, and the totals end exact.
    void changedBetweenWalkAndWatch_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("otherTreeWatched");
        for (bool other : { false, true }) {
            const char* suffix = other ? " (another tree watched)" : "";
            for (const char* kind : { "file created", "file removed", "folder created", "folder removed" })
                QTest::addRow("%s%s", kind, suffix) << QString::fromLatin1(kind) << other;
        }
    }
    void changedBetweenWalkAndWatch()
    {
        QFETCH(QString, change);
        QFETCH(bool, otherTreeWatched);
        testutil::WorkDir work;
        QTemporaryDir base;
        QTemporaryDir otherBase;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        makeTree(top);
        testutil::mkfilled(canonical(otherBase.path()), QStringLiteral("o/p/file"), 10);
        QVERIFY(initAndWait());
        if (otherTreeWatched)
            QVERIFY(analyseAndWait(canonical(otherBase.path())));
        FileDB::startLiveTotals(-1, -1);
        LiveWatcher& watcher = FileDB::liveTotals()->watcher();
        if (otherTreeWatched)
            QTRY_VERIFY_WITH_TIMEOUT(allLive(canonical(otherBase.path())), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isSettled(), waitMs);
        // The set-up after the analysis waits here until the change is made.
        struct Hold {
            std::mutex mutex;
            std::condition_variable wake;
            bool holding = false;
            bool released = false;
            void release()
            {
                std::lock_guard<std::mutex> lock(mutex);
                released = true;
                wake.notify_all();
            }
        };
        const auto hold = std::make_shared<Hold>();
        watcher.setSetUpHook([hold] {
            std::unique_lock<std::mutex> lock(hold->mutex);
            hold->holding = true;
            hold->wake.notify_all();
            hold->wake.wait(lock, [&] { return hold->released; });
        });
        // Whatever happens below, the set-up goes on and the hook goes.
        const std::shared_ptr<void> unhook(nullptr, [&watcher, hold](void*) {
            hold->release();
            watcher.setSetUpHook(nullptr);
        });
        QVERIFY(analyseAndWait(top));
        {
            std::unique_lock<std::mutex> lock(hold->mutex);
            QVERIFY(hold->wake.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return hold->holding; }));
        }
        QVERIFY(!watcher.isWatched(top + QStringLiteral("/a")));
        QCOMPARE(mismatch(top), QString());
        if (change == QLatin1String("file created"))
            testutil::mkfilled(top, QStringLiteral("a/b/after-the-walk"), 23456);
        else if (change == QLatin1String("file removed"))
            QVERIFY(QFile::remove(top + QStringLiteral("/d/e/f/sparse")));
        else if (change == QLatin1String("folder created"))
            testutil::mkfilled(top, QStringLiteral("c/new/inner/file"), 3456);
        else if (change == QLatin1String("folder removed"))
            QVERIFY(QDir(top + QStringLiteral("/d/e/f/g")).removeRecursively());
        QVERIFY(!mismatch(top).isEmpty());
        hold->release();
        QTRY_COMPARE_WITH_TIMEOUT(mismatch(top), QString(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(allLive(top), waitMs);
    }

    // A folder is shown as live ("監視中 (最新)", "サイズ: 最新") only when
    // its whole recorded tree is watched; with the budget short, a folder
    // with an unwatched folder anywhere below shows when it was measured.
    void liveOnlyWhenWholeTreeWatched_data()
    {
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<bool>("topLive");
        QTest::newRow("top and its sub-folders") << qint64(4) << false;
        QTest::newRow("one folder short") << qint64(7) << false;
        QTest::newRow("the tree exactly") << qint64(8) << true;
        QTest::newRow("every folder") << qint64(-1) << true;
    }
    void liveOnlyWhenWholeTreeWatched()
    {
        QFETCH(qint64, budget);
        QFETCH(bool, topLive);
        testutil::WorkDir work;
        QTemporaryDir base;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        makeTree(top);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(top));
        FileDB::startLiveTotals(budget, -1);
        LiveWatcher& watcher = FileDB::liveTotals()->watcher();
        FileDB::noteShown(top);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isWatched(top), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isSettled(), waitMs);
        if (budget > 0)
            QCOMPARE(watcher.watchCount(), int(budget));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QHash<QString, bool> whole = whollyWatched(top);
        QCOMPARE(whole.size(), 8);
        int live = 0;
        for (auto it = whole.cbegin(); it != whole.cend(); ++it) {
            const SizeInfo info = FileDB::sizeInfo(it.key());
            QVERIFY2(info.known, qPrintable(it.key()));
            QVERIFY2(info.live == it.value(), qPrintable(it.key()));
            const QString tip = SizeAge::tooltipText(info.confirmed, info.live);
            const QString status = SizeAge::statusText(info, now);
            if (it.value()) {
                ++live;
                QCOMPARE(tip, QStringLiteral("監視中 (最新)"));
                QCOMPARE(status, QStringLiteral("サイズ: 最新"));
            } else {
                QVERIFY2(tip.endsWith(QStringLiteral(" に計測")), qPrintable(tip));
                QVERIFY2(status.endsWith(QStringLiteral("分前に計測")), qPrintable(status));
            }
        }
        QCOMPARE(FileDB::sizeInfo(top).live, topLive);
        QCOMPARE(whole.value(top), topLive);
        QVERIFY(live > 0);
    }

    // Numbers older than the setting are walked again after the load: a
    // cache file that no longer matches the disk is corrected, at idle
    // priority, and the times say so.
    void staleCacheCorrectedAtStart()
    {
        testutil::WorkDir work;
        QTemporaryDir base;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        makeTree(top);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(top));
        const qint64 analysed = FileDB::sizeInfo(top).confirmed;
        QVERIFY(analysed > 0);
        // Changed while the program was not running.
        testutil::mkfilled(top, QStringLiteral("c/while-away"), 123456);
        QVERIFY(QDir(top + QStringLiteral("/a/b")).removeRecursively());
        QVERIFY(initAndWait());
        QCOMPARE(FileDB::sizeInfo(top).confirmed, analysed);
        QVERIFY(!mismatch(top).isEmpty());
        QSignalSpy started(FileDB::instance(), &FileDB::signal_recheckStarted);
        QSignalSpy ended(FileDB::instance(), &FileDB::signal_recheckEnded);
        FileDB::startLiveTotals(-1, 0);
        QVERIFY(ended.wait(waitMs));
        QCOMPARE(started.count(), 1);
        QCOMPARE(ended.at(0).at(0).toBool(), false);
        QCOMPARE(mismatch(top), QString());
        QVERIFY(FileDB::sizeInfo(top).confirmed >= analysed);
        QVERIFY(FileDB::liveTotals()->recheck().walkedAtIdle());
    }

    // The setting: a negative number never re-checks; records young enough
    // are left alone.
    void recheckHoursSetting_data()
    {
        QTest::addColumn<double>("hours");
        QTest::addColumn<bool>("rechecked");
        QTest::newRow("never") << -1.0 << false;
        QTest::newRow("young enough") << 1.0 << false;
        QTest::newRow("every start") << 0.0 << true;
    }
    void recheckHoursSetting()
    {
        QFETCH(double, hours);
        QFETCH(bool, rechecked);
        testutil::WorkDir work;
        QTemporaryDir base;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        makeTree(top);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(top));
        const std::shared_ptr<const DriveCache> records = FileDB::driveRecords(QLatin1Char('/'));
        const DriveCache& cache = *records;
        const QStringList trees = LiveTotals::analysedTrees(cache);
        QVERIFY(trees.contains(canonical(base.path())));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(LiveTotals::staleTrees(cache, hours, now).contains(canonical(base.path())), rechecked);
        // Two hours on, one hour is old.
        QVERIFY(LiveTotals::staleTrees(cache, 1.0, now + 2 * 3600 * 1000).contains(canonical(base.path())));
        QVERIFY(LiveTotals::staleTrees(cache, -1.0, now + 2 * 3600 * 1000).isEmpty());
    }

    // The user's analysis goes first: a re-check waits while it runs and
    // goes on after it, ending exact.
    void recheckPausedByAnalysis()
    {
        testutil::WorkDir work;
        QTemporaryDir base;
        QTemporaryDir otherDir;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        makeTree(top);
        for (int i = 0; i < 200; ++i)
            testutil::mkfilled(canonical(otherDir.path()), QStringLiteral("o%1/p/file").arg(i), 10);
        QVERIFY(analysedThenGrown(top));
        QVERIFY(!mismatch(top).isEmpty());
        QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
        QSignalSpy ended(FileDB::instance(), &FileDB::signal_recheckEnded);
        FileDB::analize(canonical(otherDir.path()));
        FileDB::startLiveTotals(-1, 0);
        Recheck& recheck = FileDB::liveTotals()->recheck();
        // The analysis ends on the event loop, not before this returns to it.
        QVERIFY(completed.isEmpty());
        QVERIFY(recheck.isPaused());
        QVERIFY(recheck.isRunning());
        QVERIFY(completed.wait(waitMs));
        QVERIFY(!recheck.isPaused());
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), waitMs);
        QCOMPARE(ended.at(0).at(0).toBool(), false);
        QCOMPARE(mismatch(top), QString());
    }

    // A re-check that walks a tree to its end is a measurement like an
    // analysis: its snapshot goes to the history with the time it ended, and
    // the change since the analysis is exact for every folder, grown, shrunk,
    // new or gone, in both measures.
    void recheckAppendsSnapshot()
    {
        testutil::WorkDir work;
        QTemporaryDir base;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        makeTree(top);
        // Never analysed: the analysed tree is top alone.
        testutil::mkfilled(canonical(base.path()), QStringLiteral("beside/file"), 10);
        QVERIFY(initAndWait());
        QHash<QString, Measure> before;
        walk(top, &before);
        QVERIFY(analyseAndWait(top));
        QVERIFY(LiveTotals::analysedTrees(*FileDB::driveRecords(QLatin1Char('/'))).contains(top));
        const QString history = work.path() + QLatin1Char('/') + HistoryFile::fileName(QLatin1Char('/'));
        QCOMPARE(snapshotsOf(history, top).size(), 1);
        // Changed while the program was not running.
        testutil::mkfilled(top, QStringLiteral("a/b/later"), 4444);
        QVERIFY(QFile::resize(top + QStringLiteral("/d/e/f/g/h"), 10));
        testutil::mkfilled(top, QStringLiteral("n/new"), 777);
        QVERIFY(QDir(top + QStringLiteral("/c")).removeRecursively());
        QHash<QString, Measure> after;
        walk(top, &after);
        QVERIFY(initAndWait());
        const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
        QSignalSpy ended(FileDB::instance(), &FileDB::signal_recheckEnded);
        FileDB::startLiveTotals(-1, 0);
        QVERIFY(ended.wait(waitMs));
        QCOMPARE(ended.at(0).at(0).toBool(), false);
        // With the drive's next cache write, which a slow (sanitizer) build
        // under load can take long to reach.
        QTRY_COMPARE_WITH_TIMEOUT(snapshotsOf(history, top).size(), 2, 2 * waitMs);
        const QVector<HistorySnapshot> snapshots = snapshotsOf(history, top);
        QVERIFY(snapshots.at(1).timeMs >= startedMs);
        QVERIFY(snapshots.at(1).timeMs <= QDateTime::currentMSecsSinceEpoch());
        const QHash<QString, HistoryValues> then = valuesByPath(snapshots.at(0));
        const QHash<QString, HistoryValues> now = valuesByPath(snapshots.at(1));
        QCOMPARE(now.size(), after.size());
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            QVERIFY2(now.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(now.value(it.key()).length, it->length);
            QCOMPARE(now.value(it.key()).allocated, it->allocated);
            if (!before.contains(it.key())) {
                QVERIFY2(!then.contains(it.key()), qPrintable(it.key()));
                continue;
            }
            const Measure was = before.value(it.key());
            QCOMPARE(now.value(it.key()).length - then.value(it.key()).length, it->length - was.length);
            QCOMPARE(now.value(it.key()).allocated - then.value(it.key()).allocated, it->allocated - was.allocated);
        }
        QVERIFY(then.contains(top + QStringLiteral("/c")));
        QVERIFY(!now.contains(top + QStringLiteral("/c")));
        // What the 増減 column shows: the re-check against the analysis.
        const HistoryBaseline previous = HistoryBaseline::load(history, top, BaselineChoice(), startedMs);
        QVERIFY(previous.isValid());
        QCOMPARE(previous.timeMs(), snapshots.at(0).timeMs);
        const QString grown = top + QStringLiteral("/a/b");
        const FolderChange change = previous.change(
            grown, FileDB::sizeInfo(grown).total, FileDB::sizeInfo(grown).allocated, SizeBasis::Length);
        QCOMPARE(change.state, FolderChange::State::Changed);
        QCOMPARE(change.bytes, qint64(4444));
    }

    // A walk stopped part-way measured no tree whole: nothing is handed on
    // for the history. The same walk left alone hands on every folder.
    void stoppedRecheckConfirmsNothing_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stopped") << true;
        QTest::newRow("walked to the end") << false;
    }
    void stoppedRecheckConfirmsNothing()
    {
        QFETCH(bool, stop);
        QTemporaryDir base;
        const QString top = canonical(base.path());
        // More folders than one batch of records: the first batch comes
        // before the walk's end.
        for (int i = 0; i < 600; ++i)
            testutil::mkfilled(top, QStringLiteral("f%1/x").arg(i), i);
        QHash<QString, Measure> folders;
        walk(top, &folders);
        std::mutex mutex;
        DriveCache records;
        CacheClaims claims;
        records.sizes.insert(top, FolderSize());
        int edits = 0;
        Recheck* recheck = nullptr;
        std::atomic_int ends { 0 };
        std::atomic_bool endedStopped { false };
        QVector<HistoryFolder> confirmed;
        QString confirmedTree;
        Recheck::Hooks hooks;
        hooks.edit = [&](QChar, const std::function<bool(DriveCache&, CacheClaims&)>& edit) {
            bool stopNow = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                edit(records, claims);
                // The first edit looks the tree up; the second is a batch.
                stopNow = stop && ++edits == 2;
            }
            if (stopNow)
                recheck->stop();
        };
        hooks.confirmed = [&](const QString& tree, const QVector<HistoryFolder>& measured, qint64) {
            std::lock_guard<std::mutex> lock(mutex);
            confirmedTree = tree;
            confirmed = measured;
        };
        hooks.ended = [&](const QStringList&, bool stopped) {
            endedStopped = stopped;
            ++ends;
        };
        Recheck r(hooks);
        recheck = &r;
        r.add({ top });
        QTRY_COMPARE_WITH_TIMEOUT(ends.load(), 1, waitMs);
        QCOMPARE(endedStopped.load(), stop);
        std::lock_guard<std::mutex> lock(mutex);
        if (stop) {
            QVERIFY(confirmedTree.isEmpty());
            QVERIFY(confirmed.isEmpty());
            return;
        }
        QCOMPARE(confirmedTree, top);
        QCOMPARE(confirmed.size(), folders.size());
        for (const HistoryFolder& f : qAsConst(confirmed)) {
            QVERIFY2(folders.contains(f.path), qPrintable(f.path));
            QCOMPARE(f.values.length, folders.value(f.path).length);
            QCOMPARE(f.values.allocated, folders.value(f.path).allocated);
        }
    }

    // The user lists a folder: the re-check waits until the listing ends,
    // then walks on and ends exact.
    void recheckHeldBackByListing()
    {
        QTemporaryDir base;
        const QString top = canonical(base.path());
        for (int i = 0; i < 20; ++i)
            testutil::mkfilled(top, QStringLiteral("f%1/x").arg(i), 100 + i);
        QHash<QString, Measure> folders;
        walk(top, &folders);
        std::mutex mutex;
        DriveCache records;
        CacheClaims claims;
        records.sizes.insert(top, FolderSize());
        std::atomic_int ends { 0 };
        Recheck::Hooks hooks;
        hooks.edit = [&](QChar, const std::function<bool(DriveCache&, CacheClaims&)>& edit) {
            std::lock_guard<std::mutex> lock(mutex);
            edit(records, claims);
        };
        hooks.ended = [&](const QStringList&, bool) { ++ends; };
        Recheck recheck(hooks);
        {
            const ForegroundWork::Scope listing;
            QVERIFY(recheck.isHeldBack());
            recheck.add({ top });
            QVERIFY(recheck.isRunning());
            QCOMPARE(recheck.foldersDone(), qint64(0));
            QCOMPARE(ends.load(), 0);
        }
        QVERIFY(!recheck.isHeldBack());
        QTRY_COMPARE_WITH_TIMEOUT(ends.load(), 1, waitMs);
        QCOMPARE(recheck.foldersDone(), qint64(folders.size()));
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            QCOMPARE(records.sizes.value(it.key()).total, it->length);
            QCOMPARE(records.sizes.value(it.key()).allocated, it->allocated);
        }
    }

    // Changes seen while the user's analysis runs wait for its end and are
    // applied then: nothing is lost, whether the analysis is of another
    // folder or of the watched tree itself.
    void changesDuringAnalysisApplied_data()
    {
        QTest::addColumn<bool>("sameTree");
        QTest::newRow("another folder analysed") << false;
        QTest::newRow("the watched tree analysed") << true;
    }
    void changesDuringAnalysisApplied()
    {
        QFETCH(bool, sameTree);
        testutil::WorkDir work;
        QTemporaryDir base;
        QTemporaryDir otherDir;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        makeTree(top);
        for (int i = 0; i < 50; ++i)
            testutil::mkfilled(canonical(otherDir.path()), QStringLiteral("o%1/p/file").arg(i), 10);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(top));
        FileDB::startLiveTotals(-1, -1);
        QTRY_VERIFY_WITH_TIMEOUT(allLive(top), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(FileDB::liveTotals()->watcher().isSettled(), waitMs);
        QCOMPARE(mismatch(top), QString());
        const qint64 totalBefore = FileDB::sizeInfo(top).total;
        QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(sameTree ? top : canonical(otherDir.path()));
        QVERIFY(FileDB::isAnalysing());
        QVERIFY(append(top + QStringLiteral("/a/b/f2"), 70000));
        testutil::mkfilled(top, QStringLiteral("c/n/new"), 3000);
        QVERIFY(QFile::remove(top + QStringLiteral("/a/f1")));
        // The analysis ends on the event loop, which does not run here: the
        // events arrive while it runs and wait.
        LiveWatcher& watcher = FileDB::liveTotals()->watcher();
        QElapsedTimer clock;
        clock.start();
        while (watcher.isSettled() && clock.elapsed() < waitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QVERIFY(!watcher.isSettled());
        QVERIFY(FileDB::isAnalysing());
        if (!sameTree)
            QCOMPARE(FileDB::sizeInfo(top).total, totalBefore);
        QVERIFY(completed.wait(waitMs));
        QTRY_COMPARE_WITH_TIMEOUT(mismatch(top), QString(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(allLive(top), waitMs);
    }

    // A cache of many records is searched for old trees on a worker, so the
    // window does not wait for it after the load (here every cache counts as
    // many). What the search finds is re-checked as before; a stop before the
    // search has ended drops what it finds, and the records stay.
    void staleTreesSearchedOnWorker_data()
    {
        QTest::addColumn<bool>("stopEarly");
        QTest::newRow("re-checked") << false;
        QTest::newRow("stopped while searching") << true;
    }

    void staleTreesSearchedOnWorker()
    {
        QFETCH(bool, stopEarly);
        testutil::WorkDir work;
        QTemporaryDir base;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        makeTree(top);
        QVERIFY(analysedThenGrown(top));
        const QString before = mismatch(top);
        QVERIFY(!before.isEmpty());
        const SizeInfo stale = FileDB::sizeInfo(top);
        QSignalSpy ended(FileDB::instance(), &FileDB::signal_recheckEnded);
        LiveTotals::setInlineSearchLimit(0);
        FileDB::startLiveTotals(-1, 0);
        LiveTotals::setInlineSearchLimit(20000);
        QVERIFY(FileDB::isRechecking());
        if (stopEarly) {
            FileDB::stopRecheck();
            QVERIFY(!FileDB::isRechecking());
            FileDB::liveTotals()->waitForSearch();
            // What the search found arrives on the event loop, and is dropped.
            QCoreApplication::processEvents();
            QVERIFY(!FileDB::isRechecking());
            QVERIFY(!FileDB::liveTotals()->recheck().isRunning());
            QCOMPARE(FileDB::sizeInfo(top).total, stale.total);
            QCOMPARE(FileDB::sizeInfo(top).confirmed, stale.confirmed);
            QVERIFY(ended.isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), waitMs);
        QCOMPARE(ended.at(0).at(0).toBool(), false);
        QCOMPARE(mismatch(top), QString());
    }

    // The stop button during a re-check stops it: nothing more is walked and
    // the records stay as they were.
    void recheckStopped()
    {
        testutil::WorkDir work;
        QTemporaryDir base;
        QTemporaryDir otherDir;
        const QString top = canonical(base.path()) + QStringLiteral("/top");
        makeTree(top);
        testutil::mkfilled(canonical(otherDir.path()), QStringLiteral("o/file"), 10);
        QVERIFY(analysedThenGrown(top));
        const SizeInfo before = FileDB::sizeInfo(top);
        QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
        QSignalSpy ended(FileDB::instance(), &FileDB::signal_recheckEnded);
        // Held by the user's analysis until it ends.
        FileDB::analize(canonical(otherDir.path()));
        FileDB::startLiveTotals(-1, 0);
        QVERIFY(FileDB::isRechecking());
        FileDB::stopRecheck();
        QVERIFY(!FileDB::isRechecking());
        QVERIFY(completed.wait(waitMs));
        QVERIFY(!FileDB::isRechecking());
        QCOMPARE(FileDB::sizeInfo(top).total, before.total);
        QCOMPARE(FileDB::sizeInfo(top).confirmed, before.confirmed);
        QVERIFY(ended.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLiveWatcher)
#include "tst_livewatcher.moc"
