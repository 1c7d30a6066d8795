#include "analysisrun.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "filedb/alloccache.h"
#include "filedb/cachefiles.h"
#include "filedb/filetally.h"
#include "filedb/folderregistry.h"
#include "filedb/folderscanner.h"
#include "filedb/livetotals.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/logging.h"
#include "support/report.h"
#include "support/workertask.h"

std::atomic_int AnalysisRun::largestLimit { 1000 };

namespace {
// Visited paths arrive far faster than anyone can read them; report at most
// one per this many milliseconds, and always the last one.
constexpr qint64 progressIntervalMs = 100;
// Analysis results go into the registry in batches, so the lock is taken
// once per batch instead of once per folder.
constexpr size_t recordBatch = 512;
// A refusal stays up while the running analysis lasts: a day is beyond any.
constexpr int refusalShowMs = 24 * 60 * 60 * 1000;

// Takes what the scanner finds and writes it into the registry in batches.
class RegistrySink final {
public:
    // measured: where each folder record goes for the history as well.
    RegistrySink(QHash<QChar, DriveCache>& caches, bool& linksIndexStale, const std::atomic_bool& stop,
        std::atomic<qint64>& folders, std::atomic<qint64>& links, QVector<HistoryFolder>& measured)
        : m_caches(caches)
        , m_linksIndexStale(linksIndexStale)
        , m_stop(stop)
        , m_folders(folders)
        , m_linkCount(links)
        , m_measured(measured)
    {
    }

    ~RegistrySink() { flush(); }

    Q_DISABLE_COPY(RegistrySink)

    void folder(const QString& path, const MeasuredSize& total, const MeasuredSize& files)
    {
        // After a stop request the folders still coming were cut short: drop them.
        if (m_stop.load())
            return;
        m_folders.fetch_add(1, std::memory_order_relaxed);
        m_sizes.push_back({ path, total.length, files.length, total.allocated, files.allocated, total.files });
        if (m_sizes.size() >= recordBatch)
            flush();
    }

    void link(const QString& linkPath, const QString& target)
    {
        m_linkCount.fetch_add(1, std::memory_order_relaxed);
        m_links.push_back({ linkPath, target });
        if (m_links.size() >= recordBatch)
            flush();
    }

    void flush()
    {
        if (m_sizes.empty() && m_links.empty())
            return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        RegistryLock lock(registryMutex);
        for (const SizeRecord& r : m_sizes) {
            DriveCache& cache = m_caches[driveOf(r.path)];
            // The whole record, as setSize writes it, with one search of the
            // table: a folder that had a record keeps its key.
            const auto kept = cache.sizes.insert(r.path,
                FolderSize { r.total, r.files, r.allocated < 0 ? -1 : r.allocated,
                    r.filesAllocated < 0 ? -1 : r.filesAllocated, now });
            // Measured whole just now.
            cache.lowerBounds.remove(r.path);
            // The history's list shares the record's own key, and the walk's
            // copy of the path is given up here instead of being held to the end.
            m_measured.append(HistoryFolder { kept.key(), HistoryValues { r.total, r.allocated, r.count } });
        }
        for (const LinkRecord& r : m_links)
            m_caches[driveOf(r.path)].addLink(r.path, r.target);
        if (!m_links.empty())
            m_linksIndexStale = true;
        lock.unlock();
        m_sizes.clear();
        m_links.clear();
    }

private:
    struct SizeRecord {
        QString path;
        qint64 total;
        qint64 files;
        qint64 allocated;
        qint64 filesAllocated;
        qint64 count;
    };
    struct LinkRecord {
        QString path;
        QString target;
    };

    QHash<QChar, DriveCache>& m_caches;
    bool& m_linksIndexStale;
    const std::atomic_bool& m_stop;
    std::atomic<qint64>& m_folders;
    std::atomic<qint64>& m_linkCount;
    QVector<HistoryFolder>& m_measured;
    std::vector<SizeRecord> m_sizes;
    std::vector<LinkRecord> m_links;
};

// Reports visited paths at a readable pace; the last one always goes out.
class ProgressThrottle final {
public:
    explicit ProgressThrottle(std::function<void(const QString&)> post)
        : m_post(std::move(post))
    {
    }

    ~ProgressThrottle()
    {
        if (!m_shown)
            m_post(m_latest);
    }

    Q_DISABLE_COPY(ProgressThrottle)

    void visiting(const QString& path)
    {
        m_latest = path;
        m_shown = false;
        if (m_clock.isValid() && m_clock.elapsed() < progressIntervalMs)
            return;
        m_post(path);
        m_clock.start();
        m_shown = true;
    }

private:
    std::function<void(const QString&)> m_post;
    QElapsedTimer m_clock;
    QString m_latest;
    bool m_shown = true;
};

// The path as the rest of the program writes it: "/" separators, no trailing
// one except on a drive root. Only where the backslash is the system's own
// separator (Windows) does it become "/"; elsewhere it is a name character.
QString analysisPath(const QString& path)
{
    QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (clean.size() > 1 && clean.endsWith(QLatin1Char('/')) && !QFileInfo(clean).isRoot())
        clean.chop(1);
    return clean;
}
} // namespace

AnalysisRun::AnalysisRun(FileDB* owner, FolderRegistry* registryPart, CacheFiles* cacheFilesPart)
    : q(owner)
    , registry(registryPart)
    , cacheFiles(cacheFilesPart)
{
    QObject::connect(&analysisWatcher, &QFutureWatcherBase::finished, q, [this] { completeAnalysis(); });
    QObject::connect(
        &relay, &ProgressRelay::signal_progress, &relay,
        [this](qint64 folders, qint64 expected, const QString& current) {
            handOverAcquire(&relay);
            if (!analysing || stopNoticeSent)
                return;
            figures.folders = folders;
            figures.links = linksFound.load(std::memory_order_relaxed);
            figures.expected = expected;
            figures.milliseconds = clock.elapsed();
            emit q->signal_analysisProgress(folders, expected, current);
        },
        Qt::QueuedConnection);
    QObject::connect(
        &relay, &ProgressRelay::signal_stopped, &relay,
        [this] {
            handOverAcquire(&relay);
            noteStopped();
        },
        Qt::QueuedConnection);
}

void AnalysisRun::start(const QString& path)
{
    // A second task would write the same records and leave the first one's
    // drive unsaved when the watcher moves on; one at a time.
    if (analysing) {
        // Stays until the running analysis ends; its completion text replaces it.
        reportWarning(QStringLiteral("フォルダ容量を計算中です。終わってからもう一度実行してください"), refusalShowMs);
        return;
    }
    const QString folder = analysisPath(path);
    // A relative or empty path would measure the working folder under names
    // that match no folder of any drive.
    if (folder.isEmpty() || QDir::isRelativePath(folder)) {
        qCWarning(lcFileDB) << "FileDB::analize needs an absolute path:" << path;
        return;
    }
    reportInfo(QStringLiteral("フォルダ容量を計算中…"), 5000);
    currentDrive = driveOf(folder);
    const QChar drive = currentDrive;
    analysing = true;
    if (LiveTotals* live = FileDB::liveTotals())
        live->analysisStarted();
    stopRequested = false;
    abandoned = false;
    stopNoticeSent = false;
    foldersDone = 0;
    linksFound = 0;
    expectedFolders = 0;
    figures = FileDB::AnalysisFigures();
    figures.path = folder;
    figures.running = true;
    clock.start();
    unreadable = 0;
    {
        RegistryLock lock(registryMutex);
        cacheFiles->saveError.clear();
        unreadableList.clear();
        // From now on this folder's records are this process's: what another
        // process writes there meanwhile does not replace them.
        registry->claims[drive].addTree(folder);
    }
    // Results written while the cache files are still loading would be
    // replaced by the loaded entry, so the task waits for the load first.
    QFuture<void> load = cacheFiles->loadFuture;
    // A drive root has no ancestors to rewrite.
    const bool root = QFileInfo(folder).isRoot();
    analysisFuture = startLongTask([this, folder, load, drive, root]() mutable {
        load.waitForFinished();
        expectedFolders = countEarlierRun(folder);
        scanFolder(folder);
        // A stopped walk leaves the folder unmeasured: its ancestors keep
        // their records as they were. Otherwise they are rewritten with
        // the write, over what other processes have written meanwhile.
        const bool whole = !stopRequested.load();
        if (!whole)
            postStopped();
        cacheFiles->saveResult(drive, whole && !root ? folder : QString(), whole ? folder : QString());
    });
    analysisWatcher.setFuture(analysisFuture);
    emit q->signal_startAnalize();
}

void AnalysisRun::scanFolder(const QString& root)
{
    measured.clear();
    // One entry per folder: as many as the earlier run found, so the list
    // does not grow by doubling (and hold twice its size) to the write.
    measured.reserve(int(std::min<qint64>(expectedFolders.load(), 1 << 24)));
    RegistrySink records(registry->caches, registry->linksIndexStale, stopRequested, foldersDone, linksFound, measured);
    ProgressThrottle progress([this](const QString& path) { postProgress(path); });
    QVector<UnreadableFolder> notRead;
    ScanSink sink;
    sink.folder = [&records](const QString& path, const MeasuredSize& total, const MeasuredSize& files) {
        records.folder(path, total, files);
    };
    sink.link = [&records](const QString& linkPath, const QString& target) { records.link(linkPath, target); };
    sink.visiting = [&progress](const QString& path) { progress.visiting(path); };
    sink.unreadable = [&notRead](const QString& path, int error) {
        notRead.append(UnreadableFolder { path, error, QString() });
    };
    struct Linked {
        quint64 device, inode;
        QByteArray counted;
        std::vector<QByteArray> others;
    };
    std::vector<Linked> linked;
    sink.linkedFile
        = [&linked](quint64 device, quint64 inode, const QByteArray& counted, const std::vector<QByteArray>& others) {
              linked.push_back({ device, inode, counted, others });
          };
    FileTally tally(largestLimit.load());
    sink.tally = &tally;
    FolderScanner scanner(&stopRequested);
    scanner.scan(root, sink);
    records.flush();
#if defined(__GLIBC__)
    // The walk's threads freed their folders' nodes and paths into arenas of
    // their own; give those pages back before the cache write needs more.
    malloc_trim(0);
#endif
    if (!stopRequested.load()) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        AnalysedTree tree { root, now, now, tally.largest.limit(), tally.largest.entries(), tally.kinds.list() };
        RegistryLock lock(registryMutex);
        registry->largest[driveOf(root)].put(tree);
    }
    unreadable = int(std::min<qint64>(scanner.unreadableCount(), std::numeric_limits<int>::max()));

    std::sort(notRead.begin(), notRead.end(),
        [](const UnreadableFolder& a, const UnreadableFolder& b) { return a.path < b.path; });
    for (UnreadableFolder& u : notRead)
        u.reason = unreadableReasonText(u.error);
    const bool stopped = stopRequested.load();
    RegistryLock lock(registryMutex);
    DriveCache& cache = registry->caches[driveOf(root)];
    // What this analysis read anew it knows afresh, unless it was cut short.
    if (!stopped) {
        const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
        for (auto it = cache.unreadable.begin(); it != cache.unreadable.end();) {
            if (it.key() == root || it.key().startsWith(prefix))
                it = cache.unreadable.erase(it);
            else
                ++it;
        }
        // A folder not read leaves its own total and those above it short.
        for (const UnreadableFolder& u : qAsConst(notRead)) {
            if (!cache.sizes.contains(u.path))
                continue;
            cache.unreadable.insert(u.path, u.error);
            for (QString a = u.path; !a.isEmpty() && !cache.lowerBounds.contains(a); a = parentKey(a)) {
                if (cache.sizes.contains(a))
                    cache.lowerBounds.insert(a);
            }
        }
    }
    unreadableList = notRead;
    if (!stopped) {
        linkedFiles.forgetBelow(root);
        for (const Linked& file : linked)
            linkedFiles.add(file.device, file.inode, file.counted, file.others);
    }
}

// Rewrites one ancestor from its own files and the stored totals of its
// sub-folders, hidden ones included, as the analysis lists them. Its total is
// a lower bound when a sub-folder has no record or has one itself.
void AnalysisRun::rewriteFromChildren(const QString& folder, const FolderSize& child, bool childPartial)
{
    FolderListing listing;
    const bool listed = FolderScanner::readFolder(folder, &listing);
    RegistryLock lock(registryMutex);
    DriveCache& cache = registry->caches[driveOf(folder)];
    qint64 total = 0;
    bool partial = false;
    qint64 files = 0;
    // The space on the disk is known when every part of it is: the folder's
    // own files just read, and each sub-folder's record.
    qint64 allocated = -1;
    if (listed) {
        files = listing.files.length;
        total = files;
        allocated = listing.files.allocated;
        for (const QString& sub : qAsConst(listing.subFolders)) {
            const auto it = cache.sizes.constFind(sub);
            if (it == cache.sizes.cend()) {
                partial = true;
                continue;
            }
            total = addSaturated(total, it->total);
            allocated = allocated < 0 || it->allocated < 0 ? -1 : addSaturated(allocated, it->allocated);
            partial = partial || cache.lowerBounds.contains(sub);
        }
    } else {
        // Not readable (searchable only, or gone): all that is known is the
        // folder's stored files and the sub-folder just measured; the space
        // of its own files was never stored.
        files = cache.sizeOf(folder).files;
        total = addSaturated(files, child.total);
        partial = true;
    }
    partial = partial || childPartial;
    cache.setSize(folder, total, files, allocated, listed ? listing.files.allocated : -1,
        listed ? QDateTime::currentMSecsSinceEpoch() : 0);
    if (partial)
        cache.lowerBounds.insert(folder);
    else
        cache.lowerBounds.remove(folder);
}

void AnalysisRun::rollUpAncestors(const QString& path)
{
    QString child = path;
    for (QString folder = parentKey(path); !folder.isEmpty(); folder = parentKey(folder)) {
        if (stopRequested.load())
            return;
        FolderSize childSize;
        bool childPartial = false;
        {
            RegistryLock lock(registryMutex);
            const DriveCache& cache = registry->caches[driveOf(child)];
            childSize = cache.sizeOf(child);
            childPartial = cache.lowerBounds.contains(child) || !cache.sizes.contains(child);
        }
        rewriteFromChildren(folder, childSize, childPartial);
        child = folder;
    }
}

qint64 AnalysisRun::countEarlierRun(const QString& folder)
{
    // The folders recorded at and below the folder, when the folder itself has
    // a whole record: what the earlier run of it found. A lower-bound total
    // was summed without some sub-folders, so its count would be too low.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    RegistryLock lock(registryMutex);
    const DriveCache& cache = registry->caches[driveOf(folder)];
    if (!cache.sizes.contains(folder) || cache.lowerBounds.contains(folder))
        return 0;
    qint64 count = 0;
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
        if (it.key().startsWith(prefix))
            ++count;
    }
    return count + 1;
}

void AnalysisRun::postProgress(const QString& current)
{
    const qint64 folders = foldersDone.load(std::memory_order_relaxed);
    const qint64 expected = expectedFolders.load(std::memory_order_relaxed);
    handOverEmit(&relay, [&] { emit relay.signal_progress(folders, expected, current); });
}

void AnalysisRun::postStopped()
{
    handOverEmit(&relay, [&] { emit relay.signal_stopped(); });
}

// GUI thread: the walk of a stopped analysis is over; the figures are final.
void AnalysisRun::noteStopped()
{
    if (stopNoticeSent)
        return;
    stopNoticeSent = true;
    figures.folders = foldersDone.load();
    figures.links = linksFound.load();
    figures.milliseconds = clock.elapsed();
    figures.stopped = true;
    // A program that is closing has nobody left to tell.
    if (!abandoned.load())
        emit q->signal_stopAnalize();
}

void AnalysisRun::completeAnalysis()
{
    analysing = false;
    figures.running = false;
    if (LiveTotals* live = FileDB::liveTotals())
        live->analysisEnded(figures.path);
    if (stopRequested.load()) {
        noteStopped();
        return;
    }
    figures.folders = foldersDone.load();
    figures.links = linksFound.load();
    figures.milliseconds = clock.elapsed();
    if (registry->sendTotals)
        registry->sendTotals();
    emit q->signal_completeAnalize();
}
