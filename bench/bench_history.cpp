// The sizes' history on a big tree (made by bench_gentree).
//
//   bench_history <folder> [--snapshots N]
//
// In a fresh working folder: analyses <folder> through HeadlessAnalysis (the
// code of `Dirkeep --analyze`, which appends a snapshot), then times on the
// folder's records as the analysis left them:
//  - one append with every folder unchanged, and the bytes it added per folder;
//  - one append with 1 % of the folders changed (their ancestors with them),
//    and the bytes per changed folder;
//  - appends up to N snapshots (default 60), each with 1 % changed;
//  - the lazy read of the baseline for the folder ("前回") from N snapshots;
//  - the change of every folder against it (what sorting the "増減" column
//    asks of each row), per 100,000 folders.
// The analysis's own time is printed for the share a snapshot adds to it.

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "filedb/headlessanalysis.h"
#include "filedb/historybaseline.h"
#include "filedb/historyfile.h"
#include "support/cachefilelock.h"
#include "support/drive.h"

namespace {

double ms(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

qint64 fileSize(const QString& path)
{
    return QFileInfo(path).size();
}

bool append(const QString& history, const QString& tree, const QVector<HistoryFolder>& folders, qint64 at)
{
    CacheFileLock lock(QDir::currentPath());
    return lock.acquire(60000) && HistoryFile::append(history, tree, folders, at);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_history <folder> [--snapshots N]\n");
        return 2;
    }
    int snapshots = 60;
    const int at = args.indexOf(QStringLiteral("--snapshots"));
    if (at >= 0 && at + 1 < args.size())
        snapshots = std::max(2, args.at(at + 1).toInt());
    QTemporaryDir work;
    QDir::setCurrent(work.path());

    QElapsedTimer t;
    t.start();
    const HeadlessAnalysis::Outcome outcome = HeadlessAnalysis::analyse(args.first());
    const double analysisMs = ms(t);
    if (!outcome.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(outcome.error));
        return 2;
    }
    const QString tree = outcome.folder;
    const QString history = HistoryFile::fileName(driveOf(tree));
    const qint64 afterAnalysis = fileSize(history);

    // The folder's records as the analysis left them.
    const DriveCache cache = FileDB::driveCache(driveOf(tree));
    QVector<HistoryFolder> folders;
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
        QString relative;
        if (HistorySnapshot::relativePath(tree, it.key(), &relative))
            folders.append(HistoryFolder { it.key(), HistoryValues { it->total, it->allocated, 1 } });
    }
    std::sort(
        folders.begin(), folders.end(), [](const HistoryFolder& a, const HistoryFolder& b) { return a.path < b.path; });
    std::printf("analysis (with its snapshot): %.1f ms, %d folders, first snapshot %lld bytes\n", analysisMs,
        folders.size(), afterAnalysis);

    qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The analysis wrote the figures with file counts; these have 1 each:
    // one append to be on the same footing.
    append(history, tree, folders, ++now);

    qint64 before = fileSize(history);
    t.start();
    append(history, tree, folders, ++now);
    std::printf("append, all unchanged: %.1f ms, %.3f bytes per folder\n", ms(t),
        double(fileSize(history) - before) / folders.size());

    // 1 % changed: each changed folder grows by 4096 bytes, and so do its
    // ancestors in the tree.
    int round = 0;
    const auto change = [&](QVector<HistoryFolder>& list) {
        ++round;
        QHash<QString, int> index;
        for (int i = 0; i < list.size(); ++i)
            index.insert(list.at(i).path, i);
        QSet<int> changed;
        for (int i = round % 100; i < list.size(); i += 100) {
            for (QString p = list.at(i).path; index.contains(p); p = parentKey(p)) {
                changed.insert(index.value(p));
                list[index.value(p)].values.length += 4096;
                list[index.value(p)].values.allocated += 4096;
                if (p == tree)
                    break;
            }
        }
        return changed.size();
    };
    int changedCount = change(folders);
    before = fileSize(history);
    t.start();
    append(history, tree, folders, ++now);
    std::printf("append, %d folders changed: %.1f ms, %.2f bytes per changed folder (all bytes of the snapshot)\n",
        changedCount, ms(t), double(fileSize(history) - before) / std::max(1, changedCount));

    double total = 0;
    int appended = 0;
    while (HistoryFile::read(history).snapshots.size() < snapshots) {
        change(folders);
        t.start();
        append(history, tree, folders, ++now);
        total += ms(t);
        ++appended;
    }
    std::printf("%d more appends: %.1f ms each on average; file %lld bytes for %d snapshots\n", appended,
        appended ? total / appended : 0.0, fileSize(history), snapshots);
    t.start();
    append(history, tree, folders, ++now);
    std::printf("append past the limit (drops the oldest, rewrites): %.1f ms\n", ms(t));

    t.start();
    const HistoryBaseline baseline = HistoryBaseline::load(history, tree, BaselineChoice(), now + 1);
    std::printf("read of the baseline (前回) from %d snapshots: %.1f ms, valid %d\n", snapshots, ms(t),
        int(baseline.isValid()));

    t.start();
    qint64 sum = 0;
    for (const HistoryFolder& f : qAsConst(folders))
        sum += baseline.change(f.path, f.values.length, f.values.allocated, SizeBasis::Allocated).bytes;
    const double lookups = ms(t);
    std::printf("change of every folder: %.1f ms, %.1f ms per 100,000 (sum %lld)\n", lookups,
        lookups * 100000.0 / std::max(1, folders.size()), sum);
    return 0;
}
