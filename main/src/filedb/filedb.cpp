#include "filedb.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <vector>
#include <mutex>

#include <QCoreApplication>
#include <QFileSystemWatcher>

#include "filedb/analysisrun.h"
#include "filedb/cachefiles.h"
#include "filedb/folderregistry.h"
#include "filedb/livetotals.h"
#include "filedb/totalsfeed.h"
#include "support/drive.h"
#include "support/logging.h"
#include "support/workertask.h"

// Serialises every access to the registry, and the exchange of the private
// part that holds it. Defined before the object so it outlives it. A standard
// mutex: its hand-over is visible to the thread sanitizer, which cannot see
// into the contended path of a Qt library built without it.
std::mutex registryMutex;

namespace {
// The folders the views follow; kept when the private part is replaced.
// Guarded by the registry lock.
TotalsFeed followed;
FileDB theFileDB;
} // namespace

// The parts: the registry of folder records, the cache files, the running
// analysis and the live side, wired to each other here.
struct FileDB::Impl {
    explicit Impl(FileDB* owner);
    ~Impl();

    FileDB* q;
    FolderRegistry registry;
    CacheFiles files;
    AnalysisRun run;
    // The live side: watches and background re-checks (after startLiveTotals).
    std::unique_ptr<LiveTotals> live;
    // Every background re-check that walked its trees to the end ends here
    // (GUI thread): the cache files are written with what it confirmed.
    void recheckEnded(const QStringList& trees, bool stopped);
    // GUI thread: signal_totalsChanged with the followed folders whose
    // values changed, read under one lock.
    void sendTotals();
    // A folder's values as sent (under the registry lock).
    FolderTotals readTotals(const QString& path);

    // The collections of changed totals, one at a time (collectMutex): their
    // results reach the GUI thread in the order they were read, each with
    // what was to run after it.
    struct Collected {
        QVector<FolderTotals> changed;
        std::vector<std::function<void()>> then;
    };
    std::mutex collectMutex;
    std::mutex queueMutex; // guards the members below
    bool collectQueued = false;
    std::vector<std::function<void()>> thenQueued;
    std::deque<Collected> collected;
    QList<QFuture<void>> collectTasks;
    // Any thread: a collection on a worker; then runs after its result.
    void sendTotalsThen(std::function<void()> then);
    void collectOnWorker();
    // GUI thread: emits what was collected, in order.
    void deliverTotals();
};

FileDB::Impl::Impl(FileDB* owner)
    : q(owner)
    , registry(owner, &files)
    , files(owner, &registry, &run)
    , run(owner, &registry, &files)
{
    registry.sendTotals = [this] { sendTotals(); };
    registry.sendTotalsThen = [this](std::function<void()> then) { sendTotalsThen(std::move(then)); };
    // A running analysis must not keep a quitting application waiting for a
    // whole drive, nor for the write of its cache file. Changes not written
    // yet are: they are the user's own acts, and few.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, &run.analysisWatcher, [this] {
            files.loadStop = true;
            live.reset();
            files.folderWatch.reset();
            files.takeInTimer.stop();
            const bool wasAnalysing = run.analysing;
            const bool loading = files.loadFuture.isRunning();
            FileDB::abandonAnalysis();
            // One folder listing each, and what they find is to be written.
            registry.waitForRemeasures();
            files.changeSaveTimer.stop();
            files.changeSaveFuture.waitForFinished();
            if (!wasAnalysing && !loading)
                files.saveChangedDrives();
        });
}

FileDB::Impl::~Impl()
{
    // Its threads write into this registry.
    live.reset();
    run.abandoned = true;
    run.stopRequested = true;
    files.loadStop = true;
    // The tasks write into this object's registry; they must be over first.
    QList<QFuture<void>> collecting;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        collecting = collectTasks;
    }
    for (QFuture<void>& task : collecting) {
        task.waitForFinished();
        handOverAcquire(task);
    }
    run.analysisFuture.waitForFinished();
    files.loadFuture.waitForFinished();
    registry.waitForRemeasures();
    files.changeSaveFuture.waitForFinished();
    handOverAcquire(files.changeSaveFuture);
    files.takeInFuture.waitForFinished();
    handOverAcquire(files.takeInFuture);
    // Their last reads of the stop flags come before this object goes.
    handOverAcquire(run.analysisFuture);
    handOverAcquire(files.loadFuture);
}

void FileDB::Impl::recheckEnded(const QStringList& trees, bool stopped)
{
    {
        RegistryLock lock(registryMutex);
        for (const QString& tree : trees)
            files.noteDriveChanged(driveOf(tree));
    }
    emit q->signal_recheckEnded(stopped);
}

void FileDB::Impl::sendTotals()
{
    {
        // After every collection before it (a worker's may be running).
        std::lock_guard<std::mutex> collecting(collectMutex);
        QVector<FolderTotals> changed;
        {
            RegistryLock lock(registryMutex);
            changed = followed.collect([this](const QString& path) { return readTotals(path); });
        }
        std::lock_guard<std::mutex> lock(queueMutex);
        collected.push_back({ std::move(changed), {} });
    }
    deliverTotals();
}

void FileDB::Impl::sendTotalsThen(std::function<void()> then)
{
    // After the application's end (a live watch still reporting) there is
    // no GUI thread to send to, nor a pool to read on.
    if (!QCoreApplication::instance())
        return;
    std::lock_guard<std::mutex> lock(queueMutex);
    if (then)
        thenQueued.push_back(std::move(then));
    // Announcements before a queued collection starts are answered by it.
    if (collectQueued)
        return;
    collectQueued = true;
    for (auto it = collectTasks.begin(); it != collectTasks.end();) {
        if (it->isFinished()) {
            handOverAcquire(*it);
            it = collectTasks.erase(it);
        } else {
            ++it;
        }
    }
    collectTasks.append(startTask([this] { collectOnWorker(); }));
}

void FileDB::Impl::collectOnWorker()
{
    // A slice of folders per hold of the registry lock: a collection over
    // 100,000 followed folders keeps no other thread (the GUI's) waiting long.
    constexpr int sliceFolders = 4000;
    std::lock_guard<std::mutex> collecting(collectMutex);
    Collected result;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        collectQueued = false;
        result.then.swap(thenQueued);
    }
    const auto read = [this](const QString& path) { return readTotals(path); };
    bool more = true;
    {
        RegistryLock lock(registryMutex);
        followed.beginCollect();
        more = followed.collectSome(read, sliceFolders, &result.changed);
    }
    while (more) {
        RegistryLock lock(registryMutex);
        more = followed.collectSome(read, sliceFolders, &result.changed);
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        collected.push_back(std::move(result));
    }
    handOverPost(&files.changeSaveTimer, [this] { deliverTotals(); });
}

void FileDB::Impl::deliverTotals()
{
    for (;;) {
        Collected next;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (collected.empty())
                return;
            next = std::move(collected.front());
            collected.pop_front();
        }
        if (!next.changed.isEmpty())
            emit q->signal_totalsChanged(next.changed);
        for (const std::function<void()>& then : next.then)
            then();
    }
}

FolderTotals FileDB::Impl::readTotals(const QString& path)
{
    FolderTotals folder;
    folder.path = path;
    folder.size = registry.sizeInfo(path, live.get());
    folder.linkedLeftOut = run.linkedFiles.leftOutOf(path);
    return folder;
}

FileDB::FileDB() = default;
FileDB::~FileDB() = default;

FileDB* FileDB::instance()
{
    return &theFileDB;
}

void FileDB::init(const QString& analysedNext)
{
    auto fresh = std::make_unique<Impl>(&theFileDB);
    std::unique_ptr<Impl> old;
    {
        RegistryLock lock(registryMutex);
        old = std::move(theFileDB.d);
        theFileDB.d = std::move(fresh);
    }
    old.reset();
    theFileDB.d->files.measuredAgain = analysedNext;
    theFileDB.d->files.startLoad();
}

qint64 FileDB::folderSize(const QString& path)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return 0;
    return theFileDB.d->registry.folderSize(path);
}

SizeInfo FileDB::sizeInfo(const QString& path)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return SizeInfo();
    return theFileDB.d->registry.sizeInfo(path, theFileDB.d->live.get());
}

void FileDB::removeEntry(const QString& path, bool isFolder)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d || path.isEmpty())
        return;
    theFileDB.d->registry.removeEntry(lock, path, isFolder);
}

void FileDB::renameEntry(const QString& oldPath, const QString& newPath)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d || oldPath.isEmpty() || newPath.isEmpty() || oldPath == newPath)
        return;
    theFileDB.d->registry.renameEntry(oldPath, newPath);
}

DriveCache FileDB::driveCache(QChar drive)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return DriveCache();
    return theFileDB.d->registry.caches[drive];
}

std::shared_ptr<const DriveCache> FileDB::driveRecords(QChar drive)
{
    auto* copy = new DriveCache(driveCache(drive));
    return std::shared_ptr<const DriveCache>(copy, [](DriveCache* records) {
        const auto giveBack = [](auto& shared) {
            if (!shared.isDetached())
                shared = {};
        };
        {
            RegistryLock lock(registryMutex);
            giveBack(records->sizes);
            giveBack(records->links);
            giveBack(records->lowerBounds);
            giveBack(records->unreadable);
        }
        // What is left is the copy's own (the registry copied it at an
        // edit): freed outside the lock.
        delete records;
    });
}

std::optional<QHash<QString, QString>> FileDB::driveLinks(QChar drive)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return std::nullopt;
    return theFileDB.d->registry.driveLinks(drive);
}

void FileDB::addLink(const QString& linkPath, const QString& targetPath)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d) {
        qCWarning(lcFileDB) << "FileDB::addLink before FileDB::init:" << linkPath;
        return;
    }
    theFileDB.d->registry.addLink(linkPath, targetPath);
}

QStringList FileDB::linksTo(const QString& targetPath)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return QStringList();
    return theFileDB.d->registry.linksTo(targetPath);
}

QStringList FileDB::refusedCacheFiles()
{
    RegistryLock lock(registryMutex);
    return theFileDB.d ? theFileDB.d->files.refusedFiles : QStringList();
}

QList<QChar> FileDB::cachedDrives()
{
    RegistryLock lock(registryMutex);
    return theFileDB.d ? theFileDB.d->registry.caches.keys() : QList<QChar>();
}

void FileDB::analize(const QString& path)
{
    Impl* d = theFileDB.d.get();
    if (!d) {
        qCWarning(lcFileDB) << "FileDB::analize before FileDB::init:" << path;
        return;
    }
    d->run.start(path);
}

int FileDB::unreadableFolders()
{
    return theFileDB.d ? theFileDB.d->run.unreadable.load() : 0;
}

QVector<UnreadableFolder> FileDB::unreadableList()
{
    RegistryLock lock(registryMutex);
    return theFileDB.d ? theFileDB.d->run.unreadableList : QVector<UnreadableFolder>();
}

QString FileDB::countedLinkName(quint64 device, quint64 inode)
{
    RegistryLock lock(registryMutex);
    return theFileDB.d ? theFileDB.d->run.linkedFiles.countedName(device, inode) : QString();
}

int FileDB::linkedFilesLeftOut(const QString& folder)
{
    RegistryLock lock(registryMutex);
    return theFileDB.d ? theFileDB.d->run.linkedFiles.leftOutOf(folder) : 0;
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
    return theFileDB.d ? theFileDB.d->files.saveError : QString();
}

void FileDB::watchCacheFiles()
{
    Impl* d = theFileDB.d.get();
    if (!d)
        return;
    d->files.watch();
}

bool FileDB::isAnalysing()
{
    return theFileDB.d && theFileDB.d->run.analysing;
}

void FileDB::stopAnalysis()
{
    if (theFileDB.d && theFileDB.d->run.analysing)
        theFileDB.d->run.stopRequested = true;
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
    hooks.edit = [d](QChar drive, const std::function<bool(DriveCache&, CacheClaims&)>& edit) {
        d->registry.editRecords(drive, edit);
    };
    hooks.records = [d] {
        RegistryLock lock(registryMutex);
        return d->registry.caches;
    };
    hooks.changed = [d] { d->registry.announceSizesChanged(); };
    hooks.recheckStarted = [d] { handOverPost(d->q, [fileDB = d->q] { emit fileDB->signal_recheckStarted(); }); };
    hooks.recheckEnded = [d](const QStringList& trees, bool stopped) {
        handOverPost(&d->files.changeSaveTimer, [d, trees, stopped] { d->recheckEnded(trees, stopped); });
    };
    hooks.treeConfirmed = [d](const QString& tree, const QVector<HistoryFolder>& folders, qint64 timeMs) {
        d->files.recheckSnapshots.add(tree, folders, timeMs);
    };
    d->live = std::make_unique<LiveTotals>(hooks, LiveTotals::Settings { watchBudget, recheckHours });
    if (d->run.analysing)
        d->live->analysisStarted();
    if (d->files.loadFuture.isFinished())
        d->live->loaded();
    else
        QObject::connect(&d->files.loadWatcher, &QFutureWatcherBase::finished, d->q, [d] {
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

void FileDB::followTotals(const QObject* follower, const QStringList& folders)
{
    RegistryLock lock(registryMutex);
    followed.follow(follower, folders);
    // Folders followed anew are sent as they are now.
    if (theFileDB.d)
        theFileDB.d->registry.announceTotals();
}

FolderTotals FileDB::followFolder(const QObject* follower, const QString& folder)
{
    RegistryLock lock(registryMutex);
    FolderTotals values;
    if (theFileDB.d)
        values = theFileDB.d->readTotals(folder);
    else
        values.path = folder;
    followed.followAsSent(follower, values);
    return values;
}

void FileDB::unfollowTotals(const QObject* follower, const QStringList& folders)
{
    RegistryLock lock(registryMutex);
    followed.unfollow(follower, folders);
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
    if (theFileDB.d && theFileDB.d->run.analysing) {
        theFileDB.d->run.abandoned = true;
        theFileDB.d->run.stopRequested = true;
    }
}

void FileDB::setLargestFilesLimit(int limit)
{
    AnalysisRun::largestLimit = std::max(0, limit);
}

int FileDB::largestFilesLimit()
{
    return AnalysisRun::largestLimit.load();
}

std::optional<AnalysedTree> FileDB::analysedTreeFor(const QString& folder)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return std::nullopt;
    const auto it = theFileDB.d->registry.largest.constFind(driveOf(folder));
    if (it == theFileDB.d->registry.largest.cend())
        return std::nullopt;
    return it->treeFor(folder);
}

FileDB::AnalysisFigures FileDB::analysisFigures()
{
    if (!theFileDB.d)
        return AnalysisFigures();
    const AnalysisRun& run = theFileDB.d->run;
    AnalysisFigures figures = run.figures;
    if (figures.running && !run.stopNoticeSent) {
        figures.folders = run.foldersDone.load();
        figures.links = run.linksFound.load();
        figures.milliseconds = run.clock.elapsed();
    }
    return figures;
}
