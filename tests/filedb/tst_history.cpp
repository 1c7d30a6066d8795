// The drive's history file ("root_drive.history"): every analysis appends the
// totals of the folders it measured; the change of a folder against an
// earlier snapshot is exact, against a walk of the folders made here; the
// limits drop the oldest snapshots; a cut or failed append keeps every
// snapshot before it; a file that is not ours is kept aside.

#include <sys/stat.h>

#include <dirent.h>

#include <QDateTime>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "filedb/historybaseline.h"
#include "filedb/historyfile.h"
#include "support/cachefilelock.h"
#include "support/drive.h"
#include "support/report.h"
#include "smalldisk.h"
#include "testutil.h"

namespace {

// True only if the load finishes within 20 seconds and has signalled exactly once by then, so a
// doubled completion signal fails the test too.
bool initAndWait()
{
    // The spy is connected before init() starts the load; connected afterwards, it could miss a
    // completion that comes early, and wait() would run into its timeout.
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeFileLoad);
    FileDB::init();
    return completed.wait(20000) && completed.count() == 1;
}

// Same order as in initAndWait(), with a longer wait. The number of signals is not checked here.
bool analyseAndWait(const QString& path)
{
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
    FileDB::analize(path);
    return completed.wait(60000);
}

// Both measures of every folder at or below root, summed here from lstat:
// every entry that is not a folder counts its length and its blocks.
struct Walk {
    // Keyed by the absolute path without a trailing slash. The values are those of the whole
    // subtree, not only of the entries directly inside.
    QHash<QString, HistoryValues> folders;

    explicit Walk(const QString& root) { walk(root); }

    // Goes depth first and returns the subtree's sum, so a parent adds each child's finished
    // total. A folder that cannot be opened counts as zero and gets no entry in folders. The space
    // a folder itself takes is not counted.
    HistoryValues walk(const QString& dir)
    {
        HistoryValues sum { 0, 0, 0 };
        DIR* d = ::opendir(QFile::encodeName(dir).constData());
        if (!d)
            return sum;
        while (dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            const QString path = dir + QLatin1Char('/') + QFile::decodeName(name);
            struct stat st;
            // lstat, not stat: a symbolic link counts with its own size and is never followed, so
            // a link to a folder above cannot send the walk round in a loop.
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                const HistoryValues below = walk(path);
                sum.length += below.length;
                sum.allocated += below.allocated;
                sum.files += below.files;
            } else {
                sum.length += st.st_size;
                // st_blocks is in units of 512 bytes on Linux, whatever the block size of the file
                // system. A 10000 byte file on 4096 byte blocks gives 24 units, which is 12288
                // bytes.
                sum.allocated += qint64(st.st_blocks) * 512;
                sum.files += 1;
            }
        }
        ::closedir(d);
        // Entered only after the loop, when the totals of all the subfolders are in the sum.
        folders.insert(dir, sum);
        return sum;
    }
};

QString historyPath(const testutil::WorkDir& work)
{
    return work.path() + QLatin1Char('/') + HistoryFile::fileName(QLatin1Char('/'));
}

// Appends as an analysis does: under the cache lock.
bool appendLocked(const QString& path, const QString& tree, const QVector<HistoryFolder>& folders, qint64 ms,
    QString* reason = nullptr)
{
    // The lock belongs to the folder the history file lies in, and the object lives until the
    // append has returned. If it cannot be had within 10 seconds the result is false as well, but
    // reason stays as it was.
    CacheFileLock lock(QFileInfo(path).absolutePath());
    if (!lock.acquire(10000))
        return false;
    return HistoryFile::append(path, tree, folders, ms, reason);
}

// A made-up tree: its root first, then count folders d0, d1 and so on, with one file each. Only
// the root and d0 depend on grow. With count 50 and grow 7 the root has length 50007, d0 has 1007
// and the others 1000. The tests read the root's figures back at index 0 and those of d0 at index
// 1.
QVector<HistoryFolder> foldersOf(const QString& tree, int count, qint64 grow)
{
    QVector<HistoryFolder> out;
    out.append(HistoryFolder { tree, HistoryValues { 1000 * count + grow, 4096 * count + grow, count } });
    for (int i = 0; i < count; ++i)
        out.append(HistoryFolder {
            tree + QStringLiteral("/d%1").arg(i), HistoryValues { 1000 + (i == 0 ? grow : 0), 4096, 1 } });
    return out;
}

// The texts of all reports since the current test or data row began, filled by the handler set in
// initTestCase(). Tests filter it by a phrase of the message and count the hits.
QStringList reports;

} // namespace

class TestHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // While this is the only thread: the mounts of the full disk stay in
        // this process, and every thread keeps sharing the working folder.
        testutil::SmallDisk::ownMountNamespace();
        // Makes QStandardPaths answer with its test locations, so the settings and data of the
        // user running the tests stay out of it.
        QStandardPaths::setTestModeEnabled(true);
        setReportHandler([](EReportKind, const QString& text, int) { reports.append(text); });
    }
    // Qt Test runs this before each test function and each data row. The limits are shared by the
    // whole process and boundsDropTheOldest() leaves them lowered, so without the reset later
    // tests would drop snapshots they expect to find.
    void init()
    {
        reports.clear();
        HistoryFile::setLimits(HistoryFile::Limits());
    }

    // Three analyses with grown, shrunk, new, vanished and moved folders
    // between: each snapshot holds what a walk finds, and the change against
    // each baseline is the walk's difference, in both measures.
    void analysesGiveExactChanges()
    {
        testutil::WorkDir work;
        QTemporaryDir treeDir;
        // The temporary folder may be reached through a link, and the paths are compared as text
        // later, so it is resolved first. "/top" is added afterwards because canonicalFilePath()
        // gives an empty string for a path that does not exist yet.
        const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/top");
        testutil::mkfilled(top, QStringLiteral("grow/f"), 10000);
        testutil::mkfilled(top, QStringLiteral("shrink/g"), 300000);
        testutil::mkfilled(top, QStringLiteral("gone/h"), 5000);
        testutil::mkfilled(top, QStringLiteral("mover/inner/i"), 70000);
        testutil::mkfilled(top, QStringLiteral("same/deep/j"), 1234);
        QVERIFY(initAndWait());
        // Loading alone must not create the history file; the first analysis does.
        QVERIFY(!QFileInfo::exists(historyPath(work)));

        QVERIFY(analyseAndWait(top));
        // Each walk has to be taken before the tree is changed again, as it is the only record of
        // what that analysis should have found.
        const Walk first(top);
        QVERIFY(QFileInfo(historyPath(work)).isFile());

        // Between the first and the second analysis.
        testutil::mkfilled(top, QStringLiteral("grow/f2"), 200000);
        QVERIFY(QFile::resize(top + QStringLiteral("/shrink/g"), 1000));
        QVERIFY(QDir(top + QStringLiteral("/gone")).removeRecursively());
        testutil::mkfilled(top, QStringLiteral("new/k"), 40000);
        // Folders are told apart by their path. After the move "grow/moved" and "grow/moved/inner"
        // count as new and "mover" as vanished, though no file in them changed.
        QVERIFY(QDir().rename(top + QStringLiteral("/mover"), top + QStringLiteral("/grow/moved")));
        QVERIFY(analyseAndWait(top));
        const Walk second(top);

        // Between the second and the third.
        QVERIFY(QFile::remove(top + QStringLiteral("/grow/f2")));
        testutil::mkfilled(top, QStringLiteral("same/deep/j2"), 3000);
        QVERIFY(analyseAndWait(top));
        const Walk third(top);

        // The predicate accepts every snapshot, as the loop below needs the paths and values of
        // all three. Reads in this file without a predicate look only at the state, the byte
        // counts and the heads.
        const HistoryFile::Contents all
            = HistoryFile::read(historyPath(work), [](const QVector<HistorySnapshot>&, int) { return true; });
        QCOMPARE(all.state, HistoryFile::State::Ok);
        // Nothing is left over behind the last whole record.
        QCOMPARE(all.validBytes, all.fileBytes);
        QCOMPARE(all.snapshots.size(), 3);
        const Walk* walks[] = { &first, &second, &third };
        for (int s = 0; s < 3; ++s) {
            const HistorySnapshot& snap = all.snapshots.at(s);
            QCOMPARE(snap.tree, top);
            QCOMPARE(snap.sequence, s);
            // Only the oldest snapshot is marked whole. The later ones must still come back with
            // the figures of every folder, which the loop below checks.
            QCOMPARE(snap.whole, s == 0);
            // Equal counts, together with the lookup of each path below, show that no folder is
            // missing from the snapshot and none is in it that the walk did not see.
            QCOMPARE(snap.paths.size(), walks[s]->folders.size());
            for (int i = 0; i < snap.paths.size(); ++i) {
                // The stored paths are relative to the snapshot's tree, while the walk's keys are
                // absolute.
                const QString path = snap.absolutePath(snap.paths.at(i));
                QVERIFY2(walks[s]->folders.contains(path), qPrintable(path));
                const HistoryValues& want = walks[s]->folders.value(path);
                QCOMPARE(snap.values.at(i).length, want.length);
                QCOMPARE(snap.values.at(i).allocated, want.allocated);
                QCOMPARE(snap.values.at(i).files, want.files);
            }
        }
        QVERIFY(all.snapshots.at(0).timeMs <= all.snapshots.at(1).timeMs);

        // Against each baseline: "前回" is the second, a time at the first's the first.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        struct Case {
            BaselineChoice choice;
            const Walk* then;
            int sequence;
        };
        // A default BaselineChoice means the snapshot before the newest, here sequence 1 of 0 to
        // 2.
        BaselineChoice previous;
        BaselineChoice atFirst { BaselineChoice::Kind::At, all.snapshots.at(0).timeMs };
        const Case cases[] = { { previous, &second, 1 }, { atFirst, &first, 0 } };
        for (const Case& c : cases) {
            const HistoryBaseline baseline = HistoryBaseline::load(historyPath(work), top, c.choice, now);
            QVERIFY(baseline.isValid());
            QCOMPARE(baseline.sequence(), c.sequence);
            QCOMPARE(baseline.tree(), top);
            QCOMPARE(baseline.snapshotTimes().size(), 3);
            for (auto it = third.folders.cbegin(); it != third.folders.cend(); ++it) {
                // FileDB holds the state of the third analysis here. Its totals are checked
                // against the walk first, so a wrong change below can only come from the
                // baseline's side.
                const SizeInfo info = FileDB::sizeInfo(it.key());
                QVERIFY(info.known && info.allocatedKnown);
                QCOMPARE(info.total, it->length);
                QCOMPARE(info.allocated, it->allocated);
                for (SizeBasis basis : { SizeBasis::Allocated, SizeBasis::Length }) {
                    // Both measures are handed over and basis picks the one that is compared; then
                    // and bytes are in that same measure.
                    const FolderChange change = baseline.change(it.key(), info.total, info.allocated, basis);
                    const qint64 nowBytes = basis == SizeBasis::Allocated ? it->allocated : it->length;
                    if (c.then->folders.contains(it.key())) {
                        const HistoryValues& was = c.then->folders.value(it.key());
                        const qint64 thenBytes = basis == SizeBasis::Allocated ? was.allocated : was.length;
                        QCOMPARE(int(change.state), int(FolderChange::State::Changed));
                        QCOMPARE(change.then, thenBytes);
                        QCOMPARE(change.bytes, nowBytes - thenBytes);
                    } else {
                        // A folder the baseline does not hold has its full present size as its
                        // change.
                        QCOMPARE(int(change.state), int(FolderChange::State::New));
                        QCOMPARE(change.bytes, nowBytes);
                    }
                    // Holds for new folders as well: the time is that of the snapshot compared
                    // with, not of the folder's first appearance.
                    QCOMPARE(change.sinceMs, baseline.timeMs());
                }
            }
            // Not in the tree: unknown.
            QCOMPARE(
                int(baseline.change(treeDir.path(), 1, 1, SizeBasis::Length).state), int(FolderChange::State::Unknown));
        }
        // The named cases, against the first analysis.
        const HistoryBaseline since = HistoryBaseline::load(historyPath(work), top, atFirst, now);
        const auto lengthChange = [&](const QString& rel) {
            const SizeInfo info = FileDB::sizeInfo(top + rel);
            return since.change(top + rel, info.total, info.allocated, SizeBasis::Length);
        };
        // At first "grow" held f with 10000 bytes. Now it holds f and the moved folder's 70000,
        // while f2 came and went between the analyses, so the change is 80000 - 10000.
        QCOMPARE(lengthChange(QStringLiteral("/grow")).bytes, qint64(70000));
        QCOMPARE(lengthChange(QStringLiteral("/shrink")).bytes, qint64(1000 - 300000));
        QCOMPARE(lengthChange(QStringLiteral("/same")).bytes, qint64(3000));
        QCOMPARE(int(lengthChange(QStringLiteral("/new")).state), int(FolderChange::State::New));
        QCOMPARE(int(lengthChange(QStringLiteral("/grow/moved")).state), int(FolderChange::State::New));
        // An empty relative path asks for top itself. By the lengths above it went from 386234 to
        // 125234 bytes, a change of -261000.
        QCOMPARE(lengthChange(QString()).bytes, third.folders.value(top).length - first.folders.value(top).length);

        // Vanished since the first: "gone" and "mover" (moved away), with their last size.
        const QVector<VanishedFolder> vanished
            = HistoryBaseline::vanished(historyPath(work), top, atFirst, now, SizeBasis::Length);
        // "mover/inner" is gone too but is not listed on its own; its bytes are in the 70000 of
        // "mover". The smaller "gone" comes first, so the list is not ordered by falling size.
        QCOMPARE(vanished.size(), 2);
        QCOMPARE(vanished.at(0).path, top + QStringLiteral("/gone"));
        QCOMPARE(vanished.at(0).lastBytes, qint64(5000));
        QCOMPARE(vanished.at(1).path, top + QStringLiteral("/mover"));
        QCOMPARE(vanished.at(1).lastBytes, qint64(70000));
        QCOMPARE(vanished.at(1).lastMs, all.snapshots.at(0).timeMs);
        // Since the second nothing directly in top went.
        QVERIFY(HistoryBaseline::vanished(historyPath(work), top, previous, now, SizeBasis::Length).isEmpty());
        // None of the three analyses, nor any of the loads, reported anything about the history.
        QVERIFY(reports.filter(QStringLiteral("履歴")).isEmpty());
    }

    // Unchanged folders cost almost nothing in a snapshot after the first.
    void unchangedFoldersAreSmall()
    {
        testutil::WorkDir work;
        const QString tree = QStringLiteral("/data/t");
        QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 5000, 0), 1000));
        const qint64 first = QFileInfo(historyPath(work)).size();
        QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 5000, 0), 2000));
        const qint64 unchanged = QFileInfo(historyPath(work)).size() - first;
        // The limit is 164 bytes for 5001 folders, so a snapshot without changes cannot spend even
        // one byte on each folder.
        QVERIFY2(unchanged < 5000 * 2 / 100 + 64, qPrintable(QString::number(unchanged)));
        QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 5000, 123456), 3000));
        const qint64 twoChanged = QFileInfo(historyPath(work)).size() - first - unchanged;
        // With another grow only the root and d0 differ. The limit is 96 bytes: 16 for each of the
        // two and 64 for the rest of the record.
        QVERIFY2(twoChanged < 2 * 16 + 64, qPrintable(QString::number(twoChanged)));
    }

    // Baselines by time take the newest snapshot recorded at or before the
    // time, in append order; "前回" the one before the newest, whatever the clock said.
    void baselineChoice_data()
    {
        // Each row gives the times of one tree's snapshots in append order; expected is an index
        // into them, or -1 for no baseline.
        QTest::addColumn<QVector<qint64>>("times");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<int>("expected");
        const qint64 day = 24LL * 3600 * 1000;
        const qint64 now = 100 * day;
        // 40 days, 8 days, 2 days and one hour old. A day ago therefore gives index 2, a week ago
        // index 1 and a month ago index 0.
        const QVector<qint64> steady { now - 40 * day, now - 8 * day, now - 2 * day, now - 3600000 };
        using K = BaselineChoice::Kind;
        QTest::newRow("previous") << steady << int(K::Previous) << qint64(0) << 2;
        QTest::newRow("a day ago") << steady << int(K::DayAgo) << qint64(0) << 2;
        QTest::newRow("a week ago") << steady << int(K::WeekAgo) << qint64(0) << 1;
        QTest::newRow("a month ago") << steady << int(K::MonthAgo) << qint64(0) << 0;
        // The time asked for is exactly that of a snapshot, which counts as at or before it.
        QTest::newRow("picked") << steady << int(K::At) << steady.at(1) << 1;
        QTest::newRow("older than all") << steady << int(K::At) << qint64(1) << -1;
        // The clock went back between the second and the third snapshot.
        const QVector<qint64> back { now - 2 * day, now - day, now - 5 * day, now - 3600000 };
        QTest::newRow("clock back: previous") << back << int(K::Previous) << qint64(0) << 2;
        // The second and the third snapshot both qualify, being one and five days old. The third
        // is taken because it was appended later, although the second is closer to the time asked
        // for.
        QTest::newRow("clock back: a day ago") << back << int(K::DayAgo) << qint64(0) << 2;
        QTest::newRow("clock back: picked second") << back << int(K::At) << back.at(1) << 2;
        QTest::newRow("one snapshot: previous") << QVector<qint64> { now } << int(K::Previous) << qint64(0) << -1;
    }
    void baselineChoice()
    {
        QFETCH(QVector<qint64>, times);
        QFETCH(int, kind);
        QFETCH(qint64, at);
        QFETCH(int, expected);
        // Has to be the same moment as in baselineChoice_data(), as the times there are counted
        // back from it.
        const qint64 now = 100 * 24LL * 3600 * 1000;
        QVector<HistorySnapshot> heads;
        // Before each snapshot of "/data" comes one of another tree with the same time. Index i of
        // the row is thus index 2 * i + 1 in heads: an expected 2 must come out as 5, and an even
        // result would mean the wrong tree was chosen.
        for (int i = 0; i < times.size(); ++i) {
            HistorySnapshot other;
            other.tree = QStringLiteral("/elsewhere");
            other.timeMs = times.at(i);
            heads.append(other);
            HistorySnapshot s;
            s.tree = QStringLiteral("/data");
            s.timeMs = times.at(i);
            heads.append(s);
        }
        const BaselineChoice choice { BaselineChoice::Kind(kind), at };
        // The path asked for lies below the recorded tree, so a folder inside a tree finds that
        // tree's snapshots.
        const int chosen = HistoryBaseline::choose(heads, QStringLiteral("/data/x"), choice, now);
        QCOMPARE(chosen, expected < 0 ? -1 : 2 * expected + 1);
        // "/data2" begins with the same letters as "/data" but is not below it; comparing bare
        // prefixes would wrongly give a match.
        QCOMPARE(HistoryBaseline::choose(heads, QStringLiteral("/data2"), choice, now), -1);
    }

    // A renamed tree starts a history of its own; the old name's stays.
    void renamedTreeHasItsOwnHistory()
    {
        testutil::WorkDir work;
        const QString before = QStringLiteral("/data/old");
        const QString after = QStringLiteral("/data/new");
        QVERIFY(appendLocked(historyPath(work), before, foldersOf(before, 3, 0), 1000));
        QVERIFY(appendLocked(historyPath(work), after, foldersOf(after, 3, 10), 2000));
        // The new name has a single snapshot and so none before its newest. The old name's
        // snapshot must not step in, yet the times of the new name are still listed.
        const HistoryBaseline b = HistoryBaseline::load(historyPath(work), after, BaselineChoice(), 3000);
        QVERIFY(!b.isValid());
        QCOMPARE(b.snapshotTimes(), QVector<qint64> { 2000 });
        const HistoryBaseline day
            = HistoryBaseline::load(historyPath(work), after, BaselineChoice { BaselineChoice::Kind::At, 2000 }, 3000);
        QVERIFY(day.isValid());
        QCOMPARE(int(day.change(after + QStringLiteral("/d0"), 1010, 4106, SizeBasis::Length).state),
            int(FolderChange::State::Changed));
        // The append with grow 10 stored 1010 for d0, the same as the present length. A known
        // folder without a difference is Changed with 0 bytes, not a state of its own.
        QCOMPARE(day.change(after + QStringLiteral("/d0"), 1010, 4106, SizeBasis::Length).bytes, qint64(0));
    }

    // The 61st snapshot of a tree drops the first; other trees keep theirs;
    // the oldest kept one is written whole and every figure stays.
    void boundsDropTheOldest()
    {
        testutil::WorkDir work;
        const QString tree = QStringLiteral("/data/t");
        const QString other = QStringLiteral("/data/u");
        // Written first, so it is the oldest record in the file. The limit on the number of
        // snapshots has to pass over it, as that limit counts each tree by itself.
        QVERIFY(appendLocked(historyPath(work), other, foldersOf(other, 4, 0), 1));
        for (int i = 0; i < 60; ++i)
            QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 20, i), 100 + i));
        HistoryFile::Contents c = HistoryFile::read(historyPath(work));
        // The 60 snapshots of tree, with times 100 to 159, and the one of other.
        QCOMPARE(c.snapshots.size(), 61);
        QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 20, 60), 160));
        c = HistoryFile::read(historyPath(work), [](const QVector<HistorySnapshot>&, int) { return true; });
        QCOMPARE(c.state, HistoryFile::State::Ok);
        QCOMPARE(c.snapshots.size(), 61);
        QCOMPARE(c.snapshots.at(0).tree, other);
        // The snapshot with time 100 went. The next one was recorded after it and now has to stand
        // alone, hence the check that it is whole.
        QCOMPARE(c.snapshots.at(1).timeMs, qint64(101));
        QVERIFY(c.snapshots.at(1).whole);
        QCOMPARE(c.snapshots.constLast().timeMs, qint64(160));
        // The snapshot with grow 0 is gone and other is at index 0, so index i holds the one made
        // with grow i. At index 60, for example, d0 has length 1060.
        for (int i = 1; i < c.snapshots.size(); ++i) {
            const QVector<HistoryFolder> want = foldersOf(tree, 20, i);
            QCOMPARE(c.snapshots.at(i).values.size(), want.size());
            QCOMPARE(c.snapshots.at(i).values.at(0).length, want.at(0).values.length);
            QCOMPARE(c.snapshots.at(i).values.at(1).length, want.at(1).values.length);
        }

        // The limits come from the settings.
        HistoryFile::setLimits({ 3, qint64(256) * 1024 * 1024 });
        // A lowered limit takes effect with the next append, which may drop many at once: the
        // times 159, 160 and 161 stay, and other makes four.
        QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 20, 61), 161));
        c = HistoryFile::read(historyPath(work));
        QCOMPARE(c.snapshots.size(), 4);
        QCOMPARE(c.snapshots.at(1).timeMs, qint64(159));

        // Past the bytes, the oldest go first, whatever their tree.
        const qint64 size = QFileInfo(historyPath(work)).size();
        // The limit is the file's present size, so one more record cannot fit without dropping
        // something. The count is back at 60 to let only the bytes decide.
        HistoryFile::setLimits({ 60, size });
        QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 20, 62), 162));
        c = HistoryFile::read(historyPath(work), [](const QVector<HistorySnapshot>&, int) { return true; });
        QVERIFY(QFileInfo(historyPath(work)).size() <= size);
        QCOMPARE(c.snapshots.constLast().timeMs, qint64(162));
        // Here other is dropped as well, although it was that tree's only snapshot.
        QCOMPARE(c.snapshots.at(0).tree, tree);
        QVERIFY(c.snapshots.at(0).whole);
        QCOMPARE(c.snapshots.constLast().values.at(1).length, qint64(1062));
    }

    // A write cut anywhere in the last record loses that record only, and
    // the next append goes on from the whole ones.
    void cutAppendKeepsEarlierSnapshots()
    {
        testutil::WorkDir work;
        const QString tree = QStringLiteral("/data/t");
        QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 50, 0), 1));
        QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 50, 7), 2));
        const QByteArray two = testutil::readBytes(historyPath(work));
        QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 50, 9), 3));
        const QByteArray three = testutil::readBytes(historyPath(work));
        // Starts one byte into the third record and goes on in steps of about a seventh of it,
        // always ending short of the full record. The max() keeps the step from being 0, which
        // would never end the loop.
        for (int cut = two.size() + 1; cut < three.size(); cut += std::max(1, (three.size() - two.size()) / 7)) {
            QFile f(historyPath(work));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(three.left(cut)), qint64(cut));
            f.close();
            HistoryFile::Contents c = HistoryFile::read(historyPath(work));
            QCOMPARE(c.state, HistoryFile::State::Ok);
            QCOMPARE(c.snapshots.size(), 2);
            // validBytes ends right behind the second record, which is where the next append has
            // to go on.
            QCOMPARE(c.validBytes, qint64(two.size()));
            QVERIFY(c.tailCut);
            QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 50, 11), 4));
            c = HistoryFile::read(historyPath(work), [](const QVector<HistorySnapshot>&, int) { return true; });
            QCOMPARE(c.snapshots.size(), 3);
            QCOMPARE(c.validBytes, c.fileBytes);
            // The append leaves the bytes of the first two records as they were; only the cut rest
            // gives way to the new record.
            QCOMPARE(testutil::readBytes(historyPath(work)).left(two.size()), two);
            QCOMPARE(c.snapshots.at(2).values.at(1).length, qint64(1011));
            // The record cut off had grow 9. The values 1007 and 1011 show that nothing of it got
            // into the snapshots around it.
            QCOMPARE(c.snapshots.at(1).values.at(1).length, qint64(1007));
        }
        // The file was cut again in every round, but the message for it comes only once. A cut
        // tail is also no reason to keep a copy aside.
        QCOMPARE(reports.filter(QStringLiteral("途中で切れています")).size(), 1);
        QVERIFY(!QFileInfo::exists(historyPath(work) + QStringLiteral(".broken")));
    }

    // A full disk: the append fails, the snapshots before it stay whole.
    void fullDiskKeepsEarlierSnapshots()
    {
        testutil::SmallDisk disk(256 * 1024);
        const QString path = disk.path() + QLatin1Char('/') + HistoryFile::fileName(QLatin1Char('/'));
        const QString tree = QStringLiteral("/data/t");
        QVERIFY(appendLocked(path, tree, foldersOf(tree, 50, 0), 1));
        QVERIFY(appendLocked(path, tree, foldersOf(tree, 50, 5), 2));
        const QByteArray before = testutil::readBytes(path);
        disk.fill();
        QString reason;
        // 3000 folders instead of 50 make a record far larger than the two before it, so that it
        // cannot slip into a little space left over.
        QVERIFY(!appendLocked(path, tree, foldersOf(tree, 3000, 9), 3, &reason));
        QVERIFY(!reason.isEmpty());
        disk.unfill();
        // Equal to the last byte: whatever part of the failed record reached the disk has been
        // taken off again.
        QCOMPARE(testutil::readBytes(path), before);
        const HistoryFile::Contents c = HistoryFile::read(path);
        QCOMPARE(c.snapshots.size(), 2);
        QCOMPARE(c.validBytes, c.fileBytes);
    }

    // A file that is not a history file of this version: told once, kept
    // aside, a new one started; the cache file is not touched.
    void brokenFileKeptAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("words");
        QByteArray newer;
        newer.append("DKHI");
        newer.append(QByteArray::fromHex("00000009"));
        newer.append("later records");
        QTest::newRow("newer version") << newer << QStringLiteral("新しいバージョン");
        QTest::newRow("foreign") << QByteArray("this is a shopping list\n") << QStringLiteral("履歴ファイルではない");
        // Only three of the four letters a history file begins with. With no whole head there is
        // nothing to go on from, so it is treated as a foreign file and not as a cut append.
        QTest::newRow("cut in the head") << QByteArray("DKH") << QStringLiteral("履歴ファイルではない");
    }
    void brokenFileKeptAside()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, words);
        testutil::WorkDir work;
        QTemporaryDir treeDir;
        const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/top");
        testutil::mkfilled(top, QStringLiteral("a/f"), 10000);
        QVERIFY(initAndWait());
        {
            // Written after the load and before the first analysis. The block closes the file, so
            // the bytes are on disk when load() reads it.
            QFile f(historyPath(work));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        // Reading reports the file already and gives an invalid baseline. The two analyses below
        // meet the same file or its successor and must not report it again.
        const HistoryBaseline none = HistoryBaseline::load(historyPath(work), top, BaselineChoice(), 0);
        QVERIFY(!none.isValid());
        QCOMPARE(reports.filter(words).size(), 1);
        QVERIFY(analyseAndWait(top));
        QVERIFY(analyseAndWait(top));
        QTRY_COMPARE(reports.filter(words).size(), 1);
        QCOMPARE(testutil::readBytes(historyPath(work) + QStringLiteral(".broken")), bytes);
        const HistoryFile::Contents c = HistoryFile::read(historyPath(work));
        QCOMPARE(c.state, HistoryFile::State::Ok);
        // The first analysis moved the file aside and started a new one, and the second appended
        // to that.
        QCOMPARE(c.snapshots.size(), 2);
        QCOMPARE(FileDB::sizeInfo(top + QStringLiteral("/a")).total, qint64(10000));
        DriveCache disk;
        // Read from the disk into a cache of its own, so the check does not rest on what FileDB
        // holds in memory.
        QVERIFY(readCacheFile(disk, work.path() + QLatin1Char('/') + cacheFileName(QLatin1Char('/'))));
        QCOMPARE(disk.sizeOf(top + QStringLiteral("/a")).total, qint64(10000));
    }

    // Damage in the middle: the records before it are used, the file's bytes
    // are kept aside before the damaged part is cut off.
    void damagedRecordKeepsTheOnesBefore()
    {
        testutil::WorkDir work;
        const QString tree = QStringLiteral("/data/t");
        QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 50, 0), 1));
        const qint64 one = QFileInfo(historyPath(work)).size();
        QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 50, 5), 2));
        QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 50, 6), 3));
        QByteArray bytes = testutil::readBytes(historyPath(work));
        // one is the file's length after the first append, so this byte lies in the second record.
        // XOR with a value other than 0 changes it for certain, whatever it was.
        bytes[int(one) + 10] = char(bytes.at(int(one) + 10) ^ 0x21);
        {
            QFile f(historyPath(work));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        HistoryFile::Contents c = HistoryFile::read(historyPath(work));
        // Reading stops at the damaged record; the third is not used although its own bytes are
        // intact.
        QCOMPARE(c.snapshots.size(), 1);
        // Damage inside the file is told apart from a cut tail, as only damage has the file kept
        // aside.
        QVERIFY(!c.tailCut);
        QVERIFY(appendLocked(historyPath(work), tree, foldersOf(tree, 50, 8), 4));
        QCOMPARE(testutil::readBytes(historyPath(work) + QStringLiteral(".broken")), bytes);
        c = HistoryFile::read(historyPath(work), [](const QVector<HistorySnapshot>&, int) { return true; });
        // The first snapshot and the new one. The second and third are left only in the ".broken"
        // copy, which holds the whole damaged file.
        QCOMPARE(c.snapshots.size(), 2);
        QCOMPARE(c.snapshots.at(1).values.at(1).length, qint64(1008));
        QCOMPARE(reports.filter(QStringLiteral("壊れています")).size(), 1);
    }

    // Valid numbers replace what the caller passed in. A negative number or a text leaves it
    // alone: after the second call the values are still 12 and 3, not 60 and 256.
    void settingsLimits()
    {
        int snapshots = 60;
        int megabytes = 256;
        HistoryFile::readLimits(
            QJsonObject { { QStringLiteral("historySnapshots"), 12 }, { QStringLiteral("historyMaxMB"), 3 } },
            &snapshots, &megabytes);
        QCOMPARE(snapshots, 12);
        QCOMPARE(megabytes, 3);
        HistoryFile::readLimits(QJsonObject { { QStringLiteral("historySnapshots"), -4 },
                                    { QStringLiteral("historyMaxMB"), QStringLiteral("many") } },
            &snapshots, &megabytes);
        QCOMPARE(snapshots, 12);
        QCOMPARE(megabytes, 3);
    }
};

// Runs with a QCoreApplication, so no display is needed, but there is an event loop, which
// QSignalSpy::wait() depends on.
QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
