#include "filedb.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QtDebug>

#include "filedb/alloccache.h"
#include "filedb/cacheclaims.h"
#include "filedb/filetally.h"
#include "filedb/folderscanner.h"
#include "filedb/linkedfiles.h"
#include "filedb/historyfile.h"
#include "filedb/livetotals.h"
#include "filedb/pendingsnapshots.h"
#include "filedb/progressrelay.h"
#include "support/cachefilelock.h"
#include "support/dirreader.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/logging.h"
#include "support/replacingfile.h"
#include "support/report.h"
#include "support/workertask.h"

namespace {
// Serialises every access to the registry, and the exchange of the private
// part that holds it. Defined before the object so it outlives it. A standard
// mutex: its hand-over is visible to the thread sanitizer, which cannot see
// into the contended path of a Qt library built without it.
std::mutex registryMutex;
using RegistryLock = std::unique_lock<std::mutex>;
FileDB theFileDB;
std::atomic_int largestLimit { 1000 };

// Visited paths arrive far faster than anyone can read them; report at most
// one per this many milliseconds, and always the last one.
constexpr qint64 progressIntervalMs = 100;
// Analysis results go into the registry in batches, so the lock is taken
// once per batch instead of once per folder.
constexpr size_t recordBatch = 512;
// A refusal stays up while the running analysis lasts: a day is beyond any.
constexpr int refusalShowMs = 24 * 60 * 60 * 1000;
// Renames and moves to the trash in a row are written to the cache file once.
constexpr int changeSaveDelayMs = 1500;
// Another process holding the cache files' lock is writing a drive of up to
// millions of folders; past this it is taken for stuck and the write fails.
constexpr int cacheLockWaitMs = 120 * 1000;
// A write of another process shows as a few changes of the working folder
// in a row (its temporary file, the rename): looked at once they settle.
constexpr int takeInDelayMs = 300;
// A merge made on a copy outside the registry lock is tried again this many
// times when the records changed meanwhile, then made under the lock.
constexpr int mergeAttempts = 3;
} // namespace

struct FileDB::Impl {
    explicit Impl(FileDB* owner);
    ~Impl();

    FileDB* q;
    QFuture<void> analysisFuture;
    QFutureWatcher<void> analysisWatcher;
    // Reports of the running analysis; goes with this private part, so a
    // report still queued when the part is replaced is dropped with it.
    ProgressRelay relay;
    QFuture<void> loadFuture;
    QFutureWatcher<void> loadWatcher;
    QHash<QChar, DriveCache> caches;
    QChar currentDrive;
    // Link paths by target over all drives, in the order linksTo answers
    // them; rebuilt when a link table has changed. Guarded by the registry lock.
    QHash<QString, QStringList> linksByTarget;
    bool linksIndexStale = true;

    // GUI thread only: set by analize, cleared by the completion step.
    bool analysing = false;
    // Written by the analysis task, read after its end.
    std::atomic_int unreadable { 0 };
    // The folders of the last analysis that could not be read, sorted by
    // path. Guarded by the registry lock.
    QVector<UnreadableFolder> unreadableList;
    // Files with several names as this run's analyses counted them. Guarded
    // by the registry lock.
    LinkedFiles linkedFiles;
    // Set by a stop: the analysis stops at the next folder.
    std::atomic_bool stopRequested { false };
    // Set when the application quits: no cache file is written either.
    std::atomic_bool abandoned { false };

    // Counted by the running walk; read by the progress reports.
    std::atomic<qint64> foldersDone { 0 };
    std::atomic<qint64> linksFound { 0 };
    std::atomic<qint64> expectedFolders { 0 };
    // GUI thread only: the figures of the running or last analysis.
    FileDB::AnalysisFigures figures;
    QElapsedTimer clock;
    bool stopNoticeSent = false;
    // Set when the application quits: the cache load stops within a moment.
    std::atomic_bool loadStop { false };
    // Cache files the load refused. Guarded by the registry lock.
    QStringList refusedFiles;
    // Why the last analysis's cache file could not be written; empty when it
    // was. Written by the task, read after it; guarded by the registry lock.
    QString saveError;
    // One cache file write at a time, each with the registry as it is when
    // the write begins: a later write never holds older records.
    std::mutex saveMutex;
    // Drives whose records a rename or a move to the trash changed since
    // their file was last written. Guarded by the registry lock.
    QSet<QChar> changedDrives;
    // GUI thread: changes are gathered this long, then written once.
    QTimer changeSaveTimer;
    QFuture<void> changeSaveFuture;
    // GUI thread: the folders measured again after removals, still running.
    QList<QFuture<void>> remeasures;
    // What this process changed per drive since it last wrote the drive's
    // file: a write takes these from the registry and all else from the file
    // as another process may have left it. Guarded by the registry lock.
    QHash<QChar, CacheClaims> claims;
    // Each drive's cache file as this process last read or wrote it; a file
    // that differs was written by another process. Guarded by the registry lock.
    QHash<QChar, FileStamp> knownStamps;
    // GUI thread, the window only: the watch on the working folder, and the
    // task that takes in what another process wrote there.
    std::unique_ptr<QFileSystemWatcher> folderWatch;
    QTimer takeInTimer;
    QFuture<void> takeInFuture;
    // Per drive: the largest files and kinds of the analysed trees. Guarded
    // by the registry lock.
    QHash<QChar, LargestFilesStore> largest;
    // Under the cache lock: merges the drive's largest-files file with this
    // process's trees and writes it.
    void writeLargest(QChar drive);
    void startLoad();
    void loadTask();
    void scanFolder(const QString& root);
    void rollUpAncestors(const QString& path);
    void rewriteFromChildren(const QString& folder, const FolderSize& child, bool childPartial);
    // rollUpFrom: the analysed folder whose ancestors are rewritten, once the
    // records other processes wrote meanwhile are in; empty for none.
    // snapshotTree: the analysed folder whose measured folders (`measured`)
    // go to the drive's history after the write; empty for none.
    void saveResult(QChar drive, const QString& rollUpFrom = QString(), const QString& snapshotTree = QString());
    // The folders the running analysis measured; its task's thread only.
    QVector<HistoryFolder> measured;
    // Called under the registry lock: the drive's file is written soon.
    void noteDriveChanged(QChar drive);
    void startChangeSave();
    void saveChangedDrives();
    // Writes one drive's records; a failure is kept in saveError.
    bool writeCache(const DriveCache& cache, QChar drive);
    // Writes one drive's cache file under the working folder's lock: the file
    // is read again first and keeps every record this process did not claim.
    // Called under saveMutex.
    void writeMerged(QChar drive, const QString& rollUpFrom, const QString& snapshotTree = QString());
    // Puts disk, with this process's claims over it, in the drive's place in
    // the registry. takeClaims: this is a write, which answers for the claims
    // from here on; they are handed out in *taken. Keys whose lower-bound
    // marks are still to be worked out go to *fresh; *linksMoved tells
    // whether the links changed. True when the records changed.
    bool mergeIntoRegistry(
        QChar drive, const DriveCache& disk, bool takeClaims, CacheClaims* taken, QStringList* fresh, bool* linksMoved);
    // Works out the marks of records taken from another process (reads the disk).
    void settleLowerBounds(QChar drive, const QStringList& fresh);
    void startTakeIn();
    // Tells the views later, on the GUI thread, that records of another
    // process came in.
    void announceRecordsMerged(bool linksMoved);
    // Takes in the cache files other processes wrote (a worker task).
    void takeInOtherWrites();
    void completeAnalysis();
    qint64 countEarlierRun(const QString& folder);
    // Worker side: hands a progress report to the GUI thread.
    void postProgress(const QString& current);
    // Tells the views later, on the GUI thread: called under the registry
    // lock, which their handlers take again.
    void announceLinksChanged();
    void announceSizesChanged();
    // Measures a folder's own files again after one of its entries went, on
    // a worker (GUI thread; not under the registry lock).
    void remeasureFiles(const QString& folder);
    void waitForRemeasures();
    void postStopped();
    void noteStopped();
    // The live side: watches and background re-checks (after startLiveTotals).
    std::unique_ptr<LiveTotals> live;
    // Runs edit on one drive's records under the registry lock; a change is
    // written to the drive's file soon (any thread).
    void editRecords(QChar drive, const std::function<bool(DriveCache&, CacheClaims&)>& edit);
    // Every background re-check that walked its trees to the end ends here
    // (GUI thread): the cache files are written with what it confirmed.
    void recheckEnded(const QStringList& trees, bool stopped);
    // What re-checks walked to their end, for the history with the next write.
    PendingSnapshots recheckSnapshots;
};

namespace {
// Takes what the scanner finds and writes it into the registry in batches.
class RegistrySink final {
public:
    RegistrySink(QHash<QChar, DriveCache>& caches, bool& linksIndexStale, const std::atomic_bool& stop,
        std::atomic<qint64>& folders, std::atomic<qint64>& links)
        : m_caches(caches)
        , m_linksIndexStale(linksIndexStale)
        , m_stop(stop)
        , m_folders(folders)
        , m_linkCount(links)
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
        m_sizes.push_back({ path, total.length, files.length, total.allocated, files.allocated });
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
            cache.setSize(r.path, r.total, r.files, r.allocated, r.filesAllocated, now);
            // Measured whole just now.
            cache.lowerBounds.remove(r.path);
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

// Which totals leave something out is not in the cache file; it is worked
// out again from the disk: a folder with more sub-folders than records below
// it was summed without some of them (or has gained some since), and so was
// every folder above it. Only folders with a recorded sub-folder are asked:
// a roll-up always leaves one (the folder it came up from), and a folder
// measured without any had none then, which is what this run would say too.
// One stat per such record where the file system counts sub-folders in a
// folder's link count, one listing where it does not.
void findLowerBounds(DriveCache& cache, const std::atomic_bool& stop)
{
    cache.lowerBounds.clear();
    QHash<QString, int> recordedChildren;
    recordedChildren.reserve(cache.sizes.size());
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
        const QString parent = parentKey(it.key());
        if (!parent.isEmpty() && cache.sizes.contains(parent))
            ++recordedChildren[parent];
    }
    QStringList partial;
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
        if (stop.load())
            return;
        const auto children = recordedChildren.constFind(it.key());
        if (children == recordedChildren.cend())
            continue;
        // Records of other systems' drives name nothing here. A folder
        // recorded with nothing at all was empty, or was deliberately not
        // entered (a virtual file system, a second way into a folder, no
        // access): its sub-folders were never meant to have records.
        if (!QDir::isAbsolutePath(it.key()) || driveOf(it.key()) != driveOf(QDir::rootPath())
            || (it->total == 0 && it->files == 0))
            continue;
        const int onDisk = DirReader::subFolderCount(toNativeBytes(it.key()));
        if (onDisk > children.value())
            partial.append(it.key());
    }
    for (const QString& folder : qAsConst(partial)) {
        for (QString a = folder; !a.isEmpty() && !cache.lowerBounds.contains(a); a = parentKey(a)) {
            if (cache.sizes.contains(a))
                cache.lowerBounds.insert(a);
        }
    }
}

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

FileDB::Impl::Impl(FileDB* owner)
    : q(owner)
{
    QObject::connect(&analysisWatcher, &QFutureWatcherBase::finished, q, [this] { completeAnalysis(); });
    QObject::connect(&loadWatcher, &QFutureWatcherBase::finished, q, [this] { emit q->signal_completeFileLoad(); });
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
    changeSaveTimer.setSingleShot(true);
    changeSaveTimer.setInterval(changeSaveDelayMs);
    QObject::connect(&changeSaveTimer, &QTimer::timeout, q, [this] { startChangeSave(); });
    takeInTimer.setSingleShot(true);
    takeInTimer.setInterval(takeInDelayMs);
    QObject::connect(&takeInTimer, &QTimer::timeout, q, [this] { startTakeIn(); });
    // A running analysis must not keep a quitting application waiting for a
    // whole drive, nor for the write of its cache file. Changes not written
    // yet are: they are the user's own acts, and few.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, &analysisWatcher, [this] {
            loadStop = true;
            live.reset();
            folderWatch.reset();
            takeInTimer.stop();
            const bool wasAnalysing = analysing;
            const bool loading = loadFuture.isRunning();
            FileDB::abandonAnalysis();
            // One folder listing each, and what they find is to be written.
            waitForRemeasures();
            changeSaveTimer.stop();
            changeSaveFuture.waitForFinished();
            if (!wasAnalysing && !loading)
                saveChangedDrives();
        });
}

FileDB::Impl::~Impl()
{
    // Its threads write into this registry.
    live.reset();
    abandoned = true;
    stopRequested = true;
    loadStop = true;
    // The tasks write into this object's registry; they must be over first.
    analysisFuture.waitForFinished();
    loadFuture.waitForFinished();
    waitForRemeasures();
    changeSaveFuture.waitForFinished();
    handOverAcquire(changeSaveFuture);
    takeInFuture.waitForFinished();
    handOverAcquire(takeInFuture);
    // Their last reads of the stop flags come before this object goes.
    handOverAcquire(analysisFuture);
    handOverAcquire(loadFuture);
}

void FileDB::Impl::startLoad()
{
    emit q->signal_startFileLoad();
    loadFuture = startTask([this] { loadTask(); });
    loadWatcher.setFuture(loadFuture);
}

void FileDB::Impl::loadTask()
{
    // Writes of cache files killed halfway (SIGKILL, a second Ctrl+C, a
    // power cut) leave their temporary files; nobody else removes them.
    ReplacingFile::removeLeftovers(currentDir(), QStringLiteral("*.cache"));
    const QStringList files = listFiles(currentDir(), QStringLiteral("*.cache"), 0);
    for (const QString& file : files) {
        if (loadStop.load())
            return;
        DriveCache cache;
        // Taken before the read: a file replaced in between is taken in again.
        const FileStamp stamp = fileStamp(file);
        if (!loadCache(cache, file, &loadStop)) {
            RegistryLock lock(registryMutex);
            refusedFiles.append(file);
        }
        // A load cut short by quitting is not worth keeping.
        if (loadStop.load())
            return;
        findLowerBounds(cache, loadStop);
        if (loadStop.load())
            return;
        // Folders an analysis could not read leave their totals, and those
        // above them, short: that is known from the second file alone.
        for (auto it = cache.unreadable.cbegin(); it != cache.unreadable.cend(); ++it) {
            for (QString a = it.key(); !a.isEmpty() && !cache.lowerBounds.contains(a); a = parentKey(a)) {
                if (cache.sizes.contains(a))
                    cache.lowerBounds.insert(a);
            }
        }
        const QChar letter = driveOfCacheFile(fileName(file));
        LargestFilesStore found;
        found.read(largestFileName(letter));
        RegistryLock lock(registryMutex);
        caches.insert(letter, cache);
        largest.insert(letter, found);
        knownStamps.insert(letter, stamp);
        linksIndexStale = true;
    }
}

void FileDB::Impl::scanFolder(const QString& root)
{
    RegistrySink records(caches, linksIndexStale, stopRequested, foldersDone, linksFound);
    ProgressThrottle progress([this](const QString& path) { postProgress(path); });
    QVector<UnreadableFolder> notRead;
    ScanSink sink;
    measured.clear();
    sink.folder = [this, &records](const QString& path, const MeasuredSize& total, const MeasuredSize& files) {
        records.folder(path, total, files);
        measured.append(HistoryFolder { path, HistoryValues { total.length, total.allocated, total.files } });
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
    if (!stopRequested.load()) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        AnalysedTree tree { root, now, now, tally.largest.limit(), tally.largest.entries(), tally.kinds.list() };
        RegistryLock lock(registryMutex);
        largest[driveOf(root)].put(tree);
    }
    unreadable = int(std::min<qint64>(scanner.unreadableCount(), std::numeric_limits<int>::max()));

    std::sort(notRead.begin(), notRead.end(),
        [](const UnreadableFolder& a, const UnreadableFolder& b) { return a.path < b.path; });
    for (UnreadableFolder& u : notRead)
        u.reason = unreadableReasonText(u.error);
    const bool stopped = stopRequested.load();
    RegistryLock lock(registryMutex);
    DriveCache& cache = caches[driveOf(root)];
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
void FileDB::Impl::rewriteFromChildren(const QString& folder, const FolderSize& child, bool childPartial)
{
    FolderListing listing;
    const bool listed = FolderScanner::readFolder(folder, &listing);
    RegistryLock lock(registryMutex);
    DriveCache& cache = caches[driveOf(folder)];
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

void FileDB::Impl::rollUpAncestors(const QString& path)
{
    QString child = path;
    for (QString folder = parentKey(path); !folder.isEmpty(); folder = parentKey(folder)) {
        if (stopRequested.load())
            return;
        FolderSize childSize;
        bool childPartial = false;
        {
            RegistryLock lock(registryMutex);
            const DriveCache& cache = caches[driveOf(child)];
            childSize = cache.sizeOf(child);
            childPartial = cache.lowerBounds.contains(child) || !cache.sizes.contains(child);
        }
        rewriteFromChildren(folder, childSize, childPartial);
        child = folder;
    }
}

void FileDB::Impl::saveResult(QChar drive, const QString& rollUpFrom, const QString& snapshotTree)
{
    // Writing a drive of a million folders takes seconds: it happens here on
    // the task's thread, so the window stays responsive, and before the task
    // counts as finished, so the file is whole when the completion is shown.
    // After a stop the registry holds only whole folders, so it is written
    // too; a quitting program does not wait for the write.
    if (abandoned.load())
        return;
    const std::lock_guard<std::mutex> saving(saveMutex);
    {
        RegistryLock lock(registryMutex);
        changedDrives.remove(drive);
    }
    writeMerged(drive, rollUpFrom, snapshotTree);
}

bool FileDB::Impl::writeCache(const DriveCache& cache, QChar drive)
{
    QString reason;
    if (saveCache(cache, drive, &reason))
        return true;
    const QString text = QCoreApplication::translate("FileDB", "キャッシュを保存できませんでした: %1 (%2)")
                             .arg(cacheFileName(drive), reason);
    qWarning().noquote() << text;
    RegistryLock lock(registryMutex);
    saveError = text;
    return false;
}

void FileDB::Impl::writeMerged(QChar drive, const QString& rollUpFrom, const QString& snapshotTree)
{
    const QString name = cacheFileName(drive);
    CacheFileLock fileLock(currentDir());
    const bool locked = fileLock.acquire(cacheLockWaitMs, [&name] {
        reportWarning(
            QCoreApplication::translate("FileDB", "別のプロセスがキャッシュを書き込み中です。終わるまで待ちます: %1")
                .arg(name),
            cacheLockWaitMs);
    });
    if (!locked) {
        // The records are whole in memory all the same; the claims stay for
        // the next write.
        if (!rollUpFrom.isEmpty())
            rollUpAncestors(rollUpFrom);
        const QString text = QCoreApplication::translate("FileDB", "キャッシュを保存できませんでした: %1 (%2)")
                                 .arg(name, fileLock.failureReason());
        qWarning().noquote() << text;
        RegistryLock lock(registryMutex);
        saveError = text;
        return;
    }
    // What other processes wrote since this one last read the file. Without a
    // whole file there is nothing of theirs to keep.
    DriveCache disk;
    CacheClaims taken;
    QStringList fresh;
    bool linksMoved = false;
    bool changed = false;
    if (readCacheFile(disk, name)) {
        changed = mergeIntoRegistry(drive, disk, true, &taken, &fresh, &linksMoved);
    } else {
        RegistryLock lock(registryMutex);
        taken = claims.take(drive);
    }
    disk = DriveCache();
    // Ancestors are summed from the sub-folders as they are now, other
    // processes' results included.
    if (!rollUpFrom.isEmpty())
        rollUpAncestors(rollUpFrom);
    DriveCache snapshot;
    {
        RegistryLock lock(registryMutex);
        snapshot = caches[drive];
    }
    const bool written = writeCache(snapshot, drive);
    if (written)
        writeLargest(drive);
    {
        RegistryLock lock(registryMutex);
        if (written)
            knownStamps.insert(drive, fileStamp(name));
        else
            claims[drive].add(taken);
    }
    if (written)
        recheckSnapshots.appendTo(drive);
    if (written && !snapshotTree.isEmpty())
        HistoryFile::appendForDrive(drive, snapshotTree, std::exchange(measured, {}));
    fileLock.release();
    snapshot = DriveCache();
    settleLowerBounds(drive, fresh);
    if (changed)
        announceRecordsMerged(linksMoved);
}

void FileDB::Impl::writeLargest(QChar drive)
{
    LargestFilesStore disk;
    disk.read(largestFileName(drive));
    LargestFilesStore merged;
    {
        RegistryLock lock(registryMutex);
        merged = LargestFilesStore::merged(disk, largest.value(drive));
        largest.insert(drive, merged);
    }
    QString reason;
    if (!merged.write(largestFileName(drive), &reason))
        qCWarning(lcFileDB).noquote() << largestFileName(drive) << reason;
}

bool FileDB::Impl::mergeIntoRegistry(
    QChar drive, const DriveCache& disk, bool takeClaims, CacheClaims* taken, QStringList* fresh, bool* linksMoved)
{
    // Merging a million records takes a while: on a copy, outside the lock,
    // kept only when nothing changed the records meanwhile (a change leaves
    // the registry's tables no longer shared with the copy).
    for (int attempt = 0;; ++attempt) {
        RegistryLock lock(registryMutex);
        DriveCache own = caches[drive];
        CacheClaims mine = claims.value(drive);
        DriveCache merged;
        QStringList found;
        if (attempt < mergeAttempts) {
            lock.unlock();
            merged = mergeClaimed(disk, own, mine, &found);
            lock.lock();
            const DriveCache& now = caches[drive];
            if (!now.sizes.isSharedWith(own.sizes) || !now.links.isSharedWith(own.links) || claims.value(drive) != mine)
                continue;
        } else {
            merged = mergeClaimed(disk, own, mine, &found);
        }
        *linksMoved = merged.links != own.links;
        if (*linksMoved)
            linksIndexStale = true;
        caches.insert(drive, merged);
        if (takeClaims) {
            *taken = mine;
            claims.remove(drive);
        }
        // The records kept from disk all equal this process's, and as many:
        // nothing changed but what was claimed.
        const bool changed = !found.isEmpty() || *linksMoved || merged.sizes.size() != own.sizes.size();
        *fresh = found;
        return changed;
    }
}

void FileDB::Impl::settleLowerBounds(QChar drive, const QStringList& fresh)
{
    if (fresh.isEmpty())
        return;
    DriveCache copy;
    {
        RegistryLock lock(registryMutex);
        copy = caches[drive];
    }
    const QStringList partial = partialFolders(copy, fresh);
    RegistryLock lock(registryMutex);
    spreadLowerBounds(caches[drive], partial);
}

// GUI thread. Not while the cache files load: the load reads them anyway.
void FileDB::Impl::startTakeIn()
{
    if (loadFuture.isRunning() || takeInFuture.isRunning()) {
        takeInTimer.start();
        return;
    }
    takeInFuture = startLongTask([this] { takeInOtherWrites(); });
}

void FileDB::Impl::takeInOtherWrites()
{
    bool merged = false;
    bool linksMoved = false;
    const QStringList files = listFiles(currentDir(), QStringLiteral("*.cache"), 0);
    for (const QString& file : files) {
        const QChar drive = driveOfCacheFile(fileName(file));
        // Only the files this program writes; a stray "backup.cache" is read at start only.
        if (fileName(file) != cacheFileName(drive))
            continue;
        const auto known = [&](const FileStamp& stamp) {
            RegistryLock lock(registryMutex);
            return knownStamps.value(drive) == stamp;
        };
        if (known(fileStamp(file)))
            continue;
        // Not beside a write of this process: it would be taken for another's.
        const std::lock_guard<std::mutex> saving(saveMutex);
        const FileStamp stamp = fileStamp(file);
        if (known(stamp))
            continue;
        DriveCache disk;
        const bool whole = readCacheFile(disk, file);
        {
            RegistryLock lock(registryMutex);
            knownStamps.insert(drive, stamp);
        }
        // A broken file holds nothing to take in; the next write replaces it.
        if (!whole)
            continue;
        QStringList fresh;
        bool moved = false;
        const bool changed = mergeIntoRegistry(drive, disk, false, nullptr, &fresh, &moved);
        disk = DriveCache();
        settleLowerBounds(drive, fresh);
        merged = merged || changed;
        linksMoved = linksMoved || moved;
    }
    if (merged)
        announceRecordsMerged(linksMoved);
}

void FileDB::Impl::announceRecordsMerged(bool linksMoved)
{
    QMetaObject::invokeMethod(
        q,
        [fileDB = q, linksMoved] {
            if (fileDB->d && fileDB->d->live)
                fileDB->d->live->recordsMerged();
            emit fileDB->signal_recordsMerged();
            if (linksMoved)
                emit fileDB->signal_linksChanged();
        },
        Qt::QueuedConnection);
}

void FileDB::Impl::editRecords(QChar drive, const std::function<bool(DriveCache&, CacheClaims&)>& edit)
{
    RegistryLock lock(registryMutex);
    // A look that changes nothing leaves no empty drive behind.
    const bool existed = caches.contains(drive);
    DriveCache& cache = caches[drive];
    const int links = cache.links.size();
    if (!edit(cache, claims[drive])) {
        if (!existed && cache.isEmpty())
            caches.remove(drive);
        return;
    }
    if (cache.links.size() != links)
        linksIndexStale = true;
    noteDriveChanged(drive);
}

void FileDB::Impl::recheckEnded(const QStringList& trees, bool stopped)
{
    {
        RegistryLock lock(registryMutex);
        for (const QString& tree : trees)
            noteDriveChanged(driveOf(tree));
    }
    emit q->signal_recheckEnded(stopped);
}

void FileDB::Impl::noteDriveChanged(QChar drive)
{
    changedDrives.insert(drive);
    QMetaObject::invokeMethod(
        &changeSaveTimer, [timer = &changeSaveTimer] { timer->start(); }, Qt::QueuedConnection);
}

// GUI thread. Not while an analysis runs: it writes its drive when it ends,
// and the registry holds half-measured folders until then. Not while the
// cache files load either: the registry would be written half loaded.
void FileDB::Impl::startChangeSave()
{
    if (analysing || loadFuture.isRunning() || changeSaveFuture.isRunning()) {
        changeSaveTimer.start();
        return;
    }
    changeSaveFuture = startLongTask([this] { saveChangedDrives(); });
}

void FileDB::Impl::saveChangedDrives()
{
    const std::lock_guard<std::mutex> saving(saveMutex);
    QList<QChar> drives;
    {
        RegistryLock lock(registryMutex);
        drives = changedDrives.values();
        changedDrives.clear();
    }
    for (QChar drive : qAsConst(drives))
        writeMerged(drive, QString());
}

qint64 FileDB::Impl::countEarlierRun(const QString& folder)
{
    // The folders recorded at and below the folder, when the folder itself has
    // a whole record: what the earlier run of it found. A lower-bound total
    // was summed without some sub-folders, so its count would be too low.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    RegistryLock lock(registryMutex);
    const DriveCache& cache = caches[driveOf(folder)];
    if (!cache.sizes.contains(folder) || cache.lowerBounds.contains(folder))
        return 0;
    qint64 count = 0;
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
        if (it.key().startsWith(prefix))
            ++count;
    }
    return count + 1;
}

void FileDB::Impl::postProgress(const QString& current)
{
    const qint64 folders = foldersDone.load(std::memory_order_relaxed);
    const qint64 expected = expectedFolders.load(std::memory_order_relaxed);
    handOverEmit(&relay, [&] { emit relay.signal_progress(folders, expected, current); });
}

void FileDB::Impl::announceLinksChanged()
{
    QMetaObject::invokeMethod(
        q, [fileDB = q] { emit fileDB->signal_linksChanged(); }, Qt::QueuedConnection);
}

void FileDB::Impl::announceSizesChanged()
{
    QMetaObject::invokeMethod(
        q, [fileDB = q] { emit fileDB->signal_sizesChanged(); }, Qt::QueuedConnection);
}

void FileDB::Impl::waitForRemeasures()
{
    for (QFuture<void>& f : remeasures) {
        f.waitForFinished();
        handOverAcquire(f);
    }
    remeasures.clear();
}

void FileDB::Impl::postStopped()
{
    handOverEmit(&relay, [&] { emit relay.signal_stopped(); });
}

// GUI thread: the walk of a stopped analysis is over; the figures are final.
void FileDB::Impl::noteStopped()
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

void FileDB::Impl::completeAnalysis()
{
    analysing = false;
    figures.running = false;
    if (live)
        live->analysisEnded(figures.path);
    if (stopRequested.load()) {
        noteStopped();
        return;
    }
    figures.folders = foldersDone.load();
    figures.links = linksFound.load();
    figures.milliseconds = clock.elapsed();
    emit q->signal_completeAnalize();
}

FileDB::FileDB() = default;
FileDB::~FileDB() = default;

FileDB* FileDB::instance()
{
    return &theFileDB;
}

void FileDB::init()
{
    auto fresh = std::make_unique<Impl>(&theFileDB);
    std::unique_ptr<Impl> old;
    {
        RegistryLock lock(registryMutex);
        old = std::move(theFileDB.d);
        theFileDB.d = std::move(fresh);
    }
    old.reset();
    theFileDB.d->startLoad();
}

qint64 FileDB::folderSize(const QString& path)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return 0;
    return theFileDB.d->caches[driveOf(path)].sizeOf(path).total;
}

SizeInfo FileDB::sizeInfo(const QString& path)
{
    RegistryLock lock(registryMutex);
    SizeInfo info;
    if (!theFileDB.d)
        return info;
    const DriveCache& cache = theFileDB.d->caches[driveOf(path)];
    const auto it = cache.sizes.constFind(path);
    if (it == cache.sizes.cend())
        return info;
    info.known = true;
    info.lowerBound = cache.lowerBounds.contains(path);
    info.total = it->total;
    info.files = it->files;
    info.allocatedKnown = it->allocated >= 0;
    info.allocated = std::max<qint64>(0, it->allocated);
    info.confirmed = it->confirmed;
    info.live = theFileDB.d->live && theFileDB.d->live->isLive(path);
    if (!cache.unreadable.isEmpty()) {
        const auto why = cache.unreadable.constFind(path);
        if (why != cache.unreadable.cend())
            info.unreadableReason = unreadableReasonText(why.value());
    }
    return info;
}

namespace {
// True for the path itself and every path below it.
bool isWithin(const QString& path, const QString& folder)
{
    if (!path.startsWith(folder))
        return false;
    if (path.size() == folder.size())
        return true;
    return folder.endsWith(QLatin1Char('/')) || path.at(folder.size()) == QLatin1Char('/');
}

// Takes bytes off (or adds them to) the total of every recorded folder from
// `folder` up to the drive root, stopping below `stop` (exclusive; empty: none).
// The space on the disk moves by `allocated`; -1 makes it unknown there.
void shiftTotals(DriveCache& cache, const QString& folder, qint64 bytes, bool add, const QString& stop = QString(),
    qint64 allocated = 0)
{
    for (QString a = folder; !a.isEmpty() && a != stop; a = parentKey(a)) {
        const auto it = cache.sizes.find(a);
        if (it == cache.sizes.end())
            continue;
        it->total = add ? addSaturated(it->total, bytes) : std::max<qint64>(0, it->total - bytes);
        if (it->allocated >= 0)
            it->allocated = allocated < 0 ? -1
                : add                     ? addSaturated(it->allocated, allocated)
                                          : std::max<qint64>(0, it->allocated - allocated);
    }
}

// Marks every recorded folder from `folder` up as leaving something out.
void markLowerBound(DriveCache& cache, const QString& folder)
{
    for (QString a = folder; !a.isEmpty(); a = parentKey(a)) {
        if (cache.sizes.contains(a))
            cache.lowerBounds.insert(a);
    }
}

// The common ancestor of two paths that both have parents ("" when none).
QString commonFolder(const QString& a, const QString& b)
{
    for (QString f = a; !f.isEmpty(); f = parentKey(f)) {
        if (isWithin(b, f))
            return f;
    }
    return QString();
}
} // namespace

void FileDB::removeEntry(const QString& path, bool isFolder)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d || path.isEmpty())
        return;
    Impl* d = theFileDB.d.get();
    DriveCache& cache = d->caches[driveOf(path)];
    const QString parent = parentKey(path);
    // A drive root is never removed.
    if (parent.isEmpty())
        return;
    CacheClaims& claimed = d->claims[driveOf(path)];
    claimed.addTree(path);
    claimed.addAncestors(path);
    // The drive's cache file is written again soon, unless the drive has
    // nothing recorded: then it keeps whatever file it has, a broken one too.
    const bool recorded = !cache.sizes.isEmpty() || !cache.links.isEmpty();
    bool changed = false;
    if (isFolder) {
        // What the totals above hold of the folder is its own record.
        const FolderSize own = cache.sizeOf(path);
        const qint64 bytes = std::max<qint64>(0, own.total);
        for (auto it = cache.sizes.begin(); it != cache.sizes.end();) {
            if (isWithin(it.key(), path)) {
                cache.lowerBounds.remove(it.key());
                it = cache.sizes.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        shiftTotals(cache, parent, bytes, false, QString(), own.allocated);
    }
    bool linksChanged = false;
    for (auto it = cache.links.begin(); it != cache.links.end();) {
        if (isWithin(it.key(), path)) {
            it = cache.links.erase(it);
            linksChanged = true;
        } else {
            ++it;
        }
    }
    if (linksChanged) {
        d->linksIndexStale = true;
        d->announceLinksChanged();
    }
    if (recorded && (changed || linksChanged))
        d->noteDriveChanged(driveOf(path));
    if (d->largest[driveOf(path)].removeEntry(path, isFolder, QDateTime::currentMSecsSinceEpoch()))
        d->noteDriveChanged(driveOf(path));
    // A file's bytes are known only as part of its folder's files: that
    // folder is measured again. A folder without a record counted nothing.
    const bool measureParent = !isFolder && cache.sizes.contains(parent);
    lock.unlock();
    if (measureParent)
        d->remeasureFiles(parent);
    else
        d->announceSizesChanged();
}

void FileDB::Impl::remeasureFiles(const QString& folder)
{
    for (auto it = remeasures.begin(); it != remeasures.end();) {
        if (it->isFinished()) {
            handOverAcquire(*it);
            it = remeasures.erase(it);
        } else {
            ++it;
        }
    }
    const QFuture<void> task = startTask([this, folder] {
        FolderListing listing;
        // Gone or unreadable: nothing is known, the records stay as they are.
        if (FolderScanner::readFolder(folder, &listing)) {
            RegistryLock lock(registryMutex);
            DriveCache& cache = caches[driveOf(folder)];
            const auto it = cache.sizes.find(folder);
            // The folder's files as the disk holds them now, when that is
            // less than stored: what the records counted of the entry that
            // went, with whatever else left the folder since. More than
            // stored is no part of a removal: files that came or grew since
            // the analysis, or a file with several names that the analysis
            // counted under another of them.
            if (it != cache.sizes.end()) {
                const qint64 taken = std::max<qint64>(0, it->files - listing.files.length);
                // The space of the folder's own files is not stored: it is
                // the folder's space less its sub-folders'. Where one of those
                // is not known, the space above becomes unknown, not wrong.
                qint64 ownAllocated = it->allocated;
                for (const QString& sub : qAsConst(listing.subFolders)) {
                    if (ownAllocated < 0)
                        break;
                    const auto child = cache.sizes.constFind(sub);
                    if (child == cache.sizes.cend())
                        continue;
                    ownAllocated = child->allocated < 0 ? -1 : ownAllocated - child->allocated;
                }
                const qint64 takenAllocated
                    = ownAllocated < 0 ? -1 : std::max<qint64>(0, ownAllocated - listing.files.allocated);
                if (taken > 0 || takenAllocated != 0) {
                    it->files -= taken;
                    it->filesAllocated = takenAllocated < 0 || it->filesAllocated < 0
                        ? -1
                        : std::max<qint64>(0, it->filesAllocated - takenAllocated);
                    shiftTotals(cache, folder, taken, false, QString(), takenAllocated);
                    changedDrives.insert(driveOf(folder));
                }
            }
        }
    });
    remeasures.append(task);
    // The views and the cache write hear of it on the GUI thread, from the
    // task's end: nothing made on the worker crosses over.
    auto* watcher = new QFutureWatcher<void>(&changeSaveTimer);
    QObject::connect(watcher, &QFutureWatcherBase::finished, &changeSaveTimer, [this, watcher] {
        handOverAcquire(watcher->future());
        watcher->deleteLater();
        bool changed = false;
        {
            RegistryLock lock(registryMutex);
            changed = !changedDrives.isEmpty();
        }
        if (changed)
            changeSaveTimer.start();
        emit q->signal_sizesChanged();
    });
    watcher->setFuture(task);
}

void FileDB::renameEntry(const QString& oldPath, const QString& newPath)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d || oldPath.isEmpty() || newPath.isEmpty() || oldPath == newPath)
        return;
    Impl* d = theFileDB.d.get();
    const QChar drive = driveOf(oldPath);
    // Another drive is a copy and a removal, not a rename.
    if (driveOf(newPath) != drive || parentKey(oldPath).isEmpty() || parentKey(newPath).isEmpty())
        return;
    DriveCache& cache = d->caches[drive];
    const auto moved = [&](const QString& key) { return newPath + key.mid(oldPath.size()); };
    CacheClaims& claimed = d->claims[drive];
    claimed.addTree(oldPath);
    claimed.addTree(newPath);
    if (d->largest[drive].renameEntry(oldPath, newPath, QDateTime::currentMSecsSinceEpoch()))
        d->noteDriveChanged(drive);

    const auto own = cache.sizes.constFind(oldPath);
    const bool known = own != cache.sizes.cend();
    const qint64 bytes = known ? own->total : 0;
    const qint64 allocated = known ? own->allocated : -1;
    const bool partial = !known || cache.lowerBounds.contains(oldPath);

    QHash<QString, FolderSize> sizes;
    for (auto it = cache.sizes.begin(); it != cache.sizes.end();) {
        if (isWithin(it.key(), oldPath)) {
            sizes.insert(moved(it.key()), it.value());
            if (cache.lowerBounds.remove(it.key()))
                cache.lowerBounds.insert(moved(it.key()));
            it = cache.sizes.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        cache.sizes.insert(it.key(), it.value());
    QHash<QString, int> notRead;
    for (auto it = cache.unreadable.begin(); it != cache.unreadable.end();) {
        if (isWithin(it.key(), oldPath)) {
            notRead.insert(moved(it.key()), it.value());
            it = cache.unreadable.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = notRead.cbegin(); it != notRead.cend(); ++it)
        cache.unreadable.insert(it.key(), it.value());

    QHash<QString, QString> links;
    for (auto it = cache.links.begin(); it != cache.links.end();) {
        if (isWithin(it.key(), oldPath)) {
            links.insert(moved(it.key()), it.value());
            it = cache.links.erase(it);
        } else {
            ++it;
        }
    }
    if (!links.isEmpty()) {
        for (auto it = links.cbegin(); it != links.cend(); ++it)
            cache.links.insert(it.key(), it.value());
        d->linksIndexStale = true;
        d->announceLinksChanged();
    }
    if (!sizes.isEmpty() || !links.isEmpty())
        d->noteDriveChanged(drive);

    // Within one folder the totals above stay as they are.
    const QString oldParent = parentKey(oldPath);
    const QString newParent = parentKey(newPath);
    if (oldParent == newParent)
        return;
    const QString common = commonFolder(oldParent, newParent);
    claimed.addAncestors(oldPath, common);
    claimed.addAncestors(newPath, common);
    shiftTotals(cache, oldParent, bytes, false, common, allocated);
    shiftTotals(cache, newParent, bytes, true, common, allocated);
    if (partial)
        markLowerBound(cache, newParent);
}

DriveCache FileDB::driveCache(QChar drive)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return DriveCache();
    return theFileDB.d->caches[drive];
}

std::optional<QHash<QString, QString>> FileDB::driveLinks(QChar drive)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return std::nullopt;
    const DriveCache& cache = theFileDB.d->caches[drive];
    if (cache.isEmpty())
        return std::nullopt;
    // A copy that shares no table with the registry: the registry may write
    // its own in place once no copy shares it.
    QHash<QString, QString> links = cache.links;
    links.detach();
    return links;
}

void FileDB::addLink(const QString& linkPath, const QString& targetPath)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d) {
        qCWarning(lcFileDB) << "FileDB::addLink before FileDB::init:" << linkPath;
        return;
    }
    DriveCache& cache = theFileDB.d->caches[driveOf(linkPath)];
    // Rows record the links they show every time they are built; only a new
    // or changed link makes the target index stale.
    const auto known = cache.links.constFind(linkPath);
    if (known == cache.links.cend() || known.value() != targetPath) {
        theFileDB.d->linksIndexStale = true;
        theFileDB.d->claims[driveOf(linkPath)].links.insert(linkPath);
    }
    cache.addLink(linkPath, targetPath);
}

QStringList FileDB::linksTo(const QString& targetPath)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return QStringList();
    Impl* d = theFileDB.d.get();
    // The folder tree asks for every row it adds: one hash lookup each
    // instead of a walk over every link of every drive.
    if (d->linksIndexStale) {
        d->linksByTarget.clear();
        for (auto it = d->caches.cbegin(); it != d->caches.cend(); ++it) {
            for (auto l = it->links.cbegin(); l != it->links.cend(); ++l)
                d->linksByTarget[l.value()].append(l.key());
        }
        d->linksIndexStale = false;
    }
    return d->linksByTarget.value(targetPath);
}

QStringList FileDB::refusedCacheFiles()
{
    RegistryLock lock(registryMutex);
    return theFileDB.d ? theFileDB.d->refusedFiles : QStringList();
}

QList<QChar> FileDB::cachedDrives()
{
    RegistryLock lock(registryMutex);
    return theFileDB.d ? theFileDB.d->caches.keys() : QList<QChar>();
}

void FileDB::analize(const QString& path)
{
    Impl* d = theFileDB.d.get();
    if (!d) {
        qCWarning(lcFileDB) << "FileDB::analize before FileDB::init:" << path;
        return;
    }
    // A second task would write the same records and leave the first one's
    // drive unsaved when the watcher moves on; one at a time.
    if (d->analysing) {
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
    d->currentDrive = driveOf(folder);
    const QChar drive = d->currentDrive;
    d->analysing = true;
    if (d->live)
        d->live->analysisStarted();
    d->stopRequested = false;
    d->abandoned = false;
    d->stopNoticeSent = false;
    d->foldersDone = 0;
    d->linksFound = 0;
    d->expectedFolders = 0;
    d->figures = AnalysisFigures();
    d->figures.path = folder;
    d->figures.running = true;
    d->clock.start();
    d->unreadable = 0;
    {
        RegistryLock lock(registryMutex);
        d->saveError.clear();
        d->unreadableList.clear();
        // From now on this folder's records are this process's: what another
        // process writes there meanwhile does not replace them.
        d->claims[drive].addTree(folder);
    }
    // Results written while the cache files are still loading would be
    // replaced by the loaded entry, so the task waits for the load first.
    QFuture<void> load = d->loadFuture;
    // A drive root has no ancestors to rewrite.
    const bool root = QFileInfo(folder).isRoot();
    d->analysisFuture = startLongTask([d, folder, load, drive, root]() mutable {
        load.waitForFinished();
        d->expectedFolders = d->countEarlierRun(folder);
        d->scanFolder(folder);
        // A stopped walk leaves the folder unmeasured: its ancestors keep
        // their records as they were. Otherwise they are rewritten with
        // the write, over what other processes have written meanwhile.
        const bool whole = !d->stopRequested.load();
        if (!whole)
            d->postStopped();
        d->saveResult(drive, whole && !root ? folder : QString(), whole ? folder : QString());
    });
    d->analysisWatcher.setFuture(d->analysisFuture);
    emit theFileDB.signal_startAnalize();
}

int FileDB::unreadableFolders()
{
    return theFileDB.d ? theFileDB.d->unreadable.load() : 0;
}

QVector<UnreadableFolder> FileDB::unreadableList()
{
    RegistryLock lock(registryMutex);
    return theFileDB.d ? theFileDB.d->unreadableList : QVector<UnreadableFolder>();
}

QString FileDB::countedLinkName(quint64 device, quint64 inode)
{
    RegistryLock lock(registryMutex);
    return theFileDB.d ? theFileDB.d->linkedFiles.countedName(device, inode) : QString();
}

int FileDB::linkedFilesLeftOut(const QString& folder)
{
    RegistryLock lock(registryMutex);
    return theFileDB.d ? theFileDB.d->linkedFiles.leftOutOf(folder) : 0;
}

QString FileDB::completionNote()
{
    const int count = unreadableFolders();
    if (count == 0)
        return QString();
    return QLatin1Char(' ') + QCoreApplication::translate("FileDB", "完了 (読み取れないフォルダ: %1)").arg(count);
}

QString FileDB::cacheSaveError()
{
    RegistryLock lock(registryMutex);
    return theFileDB.d ? theFileDB.d->saveError : QString();
}

void FileDB::watchCacheFiles()
{
    Impl* d = theFileDB.d.get();
    if (!d)
        return;
    d->folderWatch = std::make_unique<QFileSystemWatcher>();
    // Every cache write ends in a rename in this folder, another process's too.
    d->folderWatch->addPath(currentDir());
    QObject::connect(d->folderWatch.get(), &QFileSystemWatcher::directoryChanged, &d->takeInTimer,
        [timer = &d->takeInTimer] { timer->start(); });
}

bool FileDB::isAnalysing()
{
    return theFileDB.d && theFileDB.d->analysing;
}

void FileDB::stopAnalysis()
{
    if (theFileDB.d && theFileDB.d->analysing)
        theFileDB.d->stopRequested = true;
    else
        stopRecheck();
}

namespace {
std::atomic<double> oldAfterHours { 1.0 };
} // namespace

double FileDB::recheckHours()
{
    return oldAfterHours.load();
}

void FileDB::startLiveTotals(qint64 watchBudget, double recheckHours)
{
    oldAfterHours = recheckHours;
    Impl* d = theFileDB.d.get();
    if (!d || d->live)
        return;
    LiveTotals::Hooks hooks;
    hooks.edit
        = [d](QChar drive, const std::function<bool(DriveCache&, CacheClaims&)>& edit) { d->editRecords(drive, edit); };
    hooks.records = [d] {
        RegistryLock lock(registryMutex);
        return d->caches;
    };
    hooks.changed = [d] { d->announceSizesChanged(); };
    hooks.recheckStarted = [d] {
        QMetaObject::invokeMethod(
            d->q, [fileDB = d->q] { emit fileDB->signal_recheckStarted(); }, Qt::QueuedConnection);
    };
    hooks.recheckEnded = [d](const QStringList& trees, bool stopped) {
        QMetaObject::invokeMethod(
            &d->changeSaveTimer, [d, trees, stopped] { d->recheckEnded(trees, stopped); }, Qt::QueuedConnection);
    };
    hooks.treeConfirmed = [d](const QString& tree, const QVector<HistoryFolder>& folders, qint64 timeMs) {
        d->recheckSnapshots.add(tree, folders, timeMs);
    };
    d->live = std::make_unique<LiveTotals>(hooks, LiveTotals::Settings { watchBudget, recheckHours });
    if (d->analysing)
        d->live->analysisStarted();
    if (d->loadFuture.isFinished())
        d->live->loaded();
    else
        QObject::connect(&d->loadWatcher, &QFutureWatcherBase::finished, d->q, [d] {
            if (d->live)
                d->live->loaded();
        });
}

LiveTotals* FileDB::liveTotals()
{
    return theFileDB.d ? theFileDB.d->live.get() : nullptr;
}

void FileDB::noteShown(const QString& path)
{
    if (theFileDB.d && theFileDB.d->live)
        theFileDB.d->live->noteShown(path);
}

bool FileDB::isRechecking()
{
    return theFileDB.d && theFileDB.d->live && theFileDB.d->live->isRechecking();
}

void FileDB::stopRecheck()
{
    if (theFileDB.d && theFileDB.d->live)
        theFileDB.d->live->stopRecheck();
}

void FileDB::abandonAnalysis()
{
    if (theFileDB.d && theFileDB.d->analysing) {
        theFileDB.d->abandoned = true;
        theFileDB.d->stopRequested = true;
    }
}

void FileDB::setLargestFilesLimit(int limit)
{
    largestLimit = std::max(0, limit);
}

int FileDB::largestFilesLimit()
{
    return largestLimit.load();
}

std::optional<AnalysedTree> FileDB::analysedTreeFor(const QString& folder)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return std::nullopt;
    const auto it = theFileDB.d->largest.constFind(driveOf(folder));
    if (it == theFileDB.d->largest.cend())
        return std::nullopt;
    return it->treeFor(folder);
}

FileDB::AnalysisFigures FileDB::analysisFigures()
{
    if (!theFileDB.d)
        return AnalysisFigures();
    AnalysisFigures figures = theFileDB.d->figures;
    if (figures.running && !theFileDB.d->stopNoticeSent) {
        figures.folders = theFileDB.d->foldersDone.load();
        figures.links = theFileDB.d->linksFound.load();
        figures.milliseconds = theFileDB.d->clock.elapsed();
    }
    return figures;
}
