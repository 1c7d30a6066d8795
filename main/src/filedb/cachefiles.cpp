#include "cachefiles.h"

#include <utility>

#include <QCoreApplication>
#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QtDebug>

#include "filedb/alloccache.h"
#include "filedb/analysisrun.h"
#include "filedb/filedb.h"
#include "filedb/folderregistry.h"
#include "filedb/historyfile.h"
#include "filedb/largestfilesstore.h"
#include "filedb/lowerbounds.h"
#include "support/cachefilelock.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/logging.h"
#include "support/replacingfile.h"
#include "support/report.h"
#include "support/workertask.h"

namespace {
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

CacheFiles::CacheFiles(FileDB* owner, FolderRegistry* registryPart, AnalysisRun* runPart)
    : q(owner)
    , registry(registryPart)
    , run(runPart)
{
    QObject::connect(&loadWatcher, &QFutureWatcherBase::finished, q, [this] {
        if (registry->sendTotals)
            registry->sendTotals();
        emit q->signal_completeFileLoad();
    });
    changeSaveTimer.setSingleShot(true);
    changeSaveTimer.setInterval(changeSaveDelayMs);
    QObject::connect(&changeSaveTimer, &QTimer::timeout, q, [this] { startChangeSave(); });
    takeInTimer.setSingleShot(true);
    takeInTimer.setInterval(takeInDelayMs);
    QObject::connect(&takeInTimer, &QTimer::timeout, q, [this] { startTakeIn(); });
}

CacheFiles::~CacheFiles() = default;

void CacheFiles::startLoad()
{
    emit q->signal_startFileLoad();
    loadFuture = startTask([this] { loadTask(); });
    loadWatcher.setFuture(loadFuture);
}

void CacheFiles::loadTask()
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
        LowerBounds::find(cache, loadStop, measuredAgain);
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
        registry->caches.insert(letter, cache);
        registry->largest.insert(letter, found);
        knownStamps.insert(letter, stamp);
        registry->linksIndexStale = true;
    }
}

void CacheFiles::watch()
{
    folderWatch = std::make_unique<QFileSystemWatcher>();
    // Every cache write ends in a rename in this folder, another process's too.
    folderWatch->addPath(currentDir());
    QObject::connect(folderWatch.get(), &QFileSystemWatcher::directoryChanged, &takeInTimer,
        [timer = &takeInTimer] { timer->start(); });
}

void CacheFiles::saveResult(QChar drive, const QString& rollUpFrom, const QString& snapshotTree)
{
    // Writing a drive of a million folders takes seconds: it happens here on
    // the task's thread, so the window stays responsive, and before the task
    // counts as finished, so the file is whole when the completion is shown.
    // After a stop the registry holds only whole folders, so it is written
    // too; a quitting program does not wait for the write.
    if (run->abandoned.load())
        return;
    const std::lock_guard<std::mutex> saving(saveMutex);
    {
        RegistryLock lock(registryMutex);
        changedDrives.remove(drive);
    }
    writeMerged(drive, rollUpFrom, snapshotTree);
}

bool CacheFiles::writeCache(const DriveCache& cache, QChar drive)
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

void CacheFiles::writeMerged(QChar drive, const QString& rollUpFrom, const QString& snapshotTree)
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
            run->rollUpAncestors(rollUpFrom);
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
    // A file that is still the one this process last read or wrote holds
    // nothing of others' that the registry lacks: not read again.
    const FileStamp onDisk = fileStamp(name);
    bool known = false;
    {
        RegistryLock lock(registryMutex);
        known = onDisk.exists && knownStamps.contains(drive) && knownStamps.value(drive) == onDisk;
    }
    if (!known && readCacheFile(disk, name)) {
        changed = mergeIntoRegistry(drive, disk, true, &taken, &fresh, &linksMoved);
    } else {
        RegistryLock lock(registryMutex);
        taken = registry->claims.take(drive);
    }
    disk = DriveCache();
    // Ancestors are summed from the sub-folders as they are now, other
    // processes' results included.
    if (!rollUpFrom.isEmpty())
        run->rollUpAncestors(rollUpFrom);
    DriveCache snapshot;
    {
        RegistryLock lock(registryMutex);
        snapshot = registry->caches[drive];
    }
    const bool written = writeCache(snapshot, drive);
    if (written)
        writeLargest(drive);
    {
        RegistryLock lock(registryMutex);
        if (written)
            knownStamps.insert(drive, fileStamp(name));
        else
            registry->claims[drive].add(taken);
    }
    if (written)
        recheckSnapshots.appendTo(drive);
    if (written && !snapshotTree.isEmpty())
        HistoryFile::appendForDrive(drive, snapshotTree, std::exchange(run->measured, {}));
    fileLock.release();
    snapshot = DriveCache();
    settleLowerBounds(drive, fresh);
    if (changed)
        registry->announceRecordsMerged(linksMoved);
}

void CacheFiles::writeLargest(QChar drive)
{
    LargestFilesStore disk;
    disk.read(largestFileName(drive));
    LargestFilesStore merged;
    {
        RegistryLock lock(registryMutex);
        merged = LargestFilesStore::merged(disk, registry->largest.value(drive));
        registry->largest.insert(drive, merged);
    }
    QString reason;
    if (!merged.write(largestFileName(drive), &reason))
        qCWarning(lcFileDB).noquote() << largestFileName(drive) << reason;
}

bool CacheFiles::mergeIntoRegistry(
    QChar drive, const DriveCache& disk, bool takeClaims, CacheClaims* taken, QStringList* fresh, bool* linksMoved)
{
    // Merging a million records takes a while: on a copy, outside the lock,
    // kept only when nothing changed the records meanwhile (a change leaves
    // the registry's tables no longer shared with the copy).
    for (int attempt = 0;; ++attempt) {
        RegistryLock lock(registryMutex);
        DriveCache own = registry->caches[drive];
        CacheClaims mine = registry->claims.value(drive);
        DriveCache merged;
        QStringList found;
        if (attempt < mergeAttempts) {
            lock.unlock();
            merged = mergeClaimed(disk, own, mine, &found);
            lock.lock();
            const DriveCache& now = registry->caches[drive];
            if (!now.sizes.isSharedWith(own.sizes) || !now.links.isSharedWith(own.links)
                || registry->claims.value(drive) != mine)
                continue;
        } else {
            merged = mergeClaimed(disk, own, mine, &found);
        }
        *linksMoved = merged.links != own.links;
        if (*linksMoved)
            registry->linksIndexStale = true;
        registry->caches.insert(drive, merged);
        if (takeClaims) {
            *taken = mine;
            registry->claims.remove(drive);
        }
        // The records kept from disk all equal this process's, and as many:
        // nothing changed but what was claimed.
        const bool changed = !found.isEmpty() || *linksMoved || merged.sizes.size() != own.sizes.size();
        *fresh = found;
        return changed;
    }
}

void CacheFiles::settleLowerBounds(QChar drive, const QStringList& fresh)
{
    if (fresh.isEmpty())
        return;
    DriveCache copy;
    {
        RegistryLock lock(registryMutex);
        copy = registry->caches[drive];
    }
    const QStringList partial = partialFolders(copy, fresh);
    RegistryLock lock(registryMutex);
    spreadLowerBounds(registry->caches[drive], partial);
}

// GUI thread. Not while the cache files load: the load reads them anyway.
void CacheFiles::startTakeIn()
{
    if (loadFuture.isRunning() || takeInFuture.isRunning()) {
        takeInTimer.start();
        return;
    }
    takeInFuture = startLongTask([this] { takeInOtherWrites(); });
}

void CacheFiles::takeInOtherWrites()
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
        registry->announceRecordsMerged(linksMoved);
}

void CacheFiles::noteDriveChanged(QChar drive)
{
    changedDrives.insert(drive);
    // Live changes and re-checks call this from their own threads: the posted
    // call is a hand-over to the GUI thread.
    handOverPost(&changeSaveTimer, [timer = &changeSaveTimer] { timer->start(); });
}

// GUI thread. Not while an analysis runs: it writes its drive when it ends,
// and the registry holds half-measured folders until then. Not while the
// cache files load either: the registry would be written half loaded.
void CacheFiles::startChangeSave()
{
    if (run->analysing || loadFuture.isRunning() || changeSaveFuture.isRunning()) {
        changeSaveTimer.start();
        return;
    }
    changeSaveFuture = startLongTask([this] { saveChangedDrives(); });
}

void CacheFiles::saveChangedDrives()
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
