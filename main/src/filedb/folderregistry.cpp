#include "folderregistry.h"

#include <algorithm>

#include <QDateTime>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QTimer>

#include "filedb/alloccache.h"
#include "filedb/cachefiles.h"
#include "filedb/filedb.h"
#include "filedb/folderscanner.h"
#include "filedb/livetotals.h"
#include "filedb/lowerbounds.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/logging.h"
#include "support/workertask.h"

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

FolderRegistry::FolderRegistry(FileDB* owner, CacheFiles* cacheFilesPart)
    : q(owner)
    , cacheFiles(cacheFilesPart)
{
}

qint64 FolderRegistry::folderSize(const QString& path)
{
    return caches[driveOf(path)].sizeOf(path).total;
}

SizeInfo FolderRegistry::sizeInfo(const QString& path, const LiveTotals* live)
{
    SizeInfo info;
    const DriveCache& cache = caches[driveOf(path)];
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
    info.live = live && live->isLive(path);
    if (!cache.unreadable.isEmpty()) {
        const auto why = cache.unreadable.constFind(path);
        if (why != cache.unreadable.cend())
            info.unreadableReason = unreadableReasonText(why.value());
    }
    return info;
}

void FolderRegistry::removeEntry(RegistryLock& lock, const QString& path, bool isFolder)
{
    DriveCache& cache = caches[driveOf(path)];
    const QString parent = parentKey(path);
    // A drive root is never removed.
    if (parent.isEmpty())
        return;
    CacheClaims& claimed = claims[driveOf(path)];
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
        linksIndexStale = true;
        announceLinksChanged();
    }
    if (recorded && (changed || linksChanged))
        cacheFiles->noteDriveChanged(driveOf(path));
    if (largest[driveOf(path)].removeEntry(path, isFolder, QDateTime::currentMSecsSinceEpoch()))
        cacheFiles->noteDriveChanged(driveOf(path));
    // A file's bytes are known only as part of its folder's files: that
    // folder is measured again. A folder without a record counted nothing.
    const bool measureParent = !isFolder && cache.sizes.contains(parent);
    lock.unlock();
    if (measureParent)
        remeasureFiles(parent);
    else
        announceSizesChanged();
}

void FolderRegistry::remeasureFiles(const QString& folder)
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
                    cacheFiles->changedDrives.insert(driveOf(folder));
                }
            }
        }
    });
    remeasures.append(task);
    // The views and the cache write hear of it on the GUI thread, from the
    // task's end: nothing made on the worker crosses over.
    auto* watcher = new QFutureWatcher<void>(&cacheFiles->changeSaveTimer);
    QObject::connect(watcher, &QFutureWatcherBase::finished, &cacheFiles->changeSaveTimer, [this, watcher] {
        handOverAcquire(watcher->future());
        watcher->deleteLater();
        bool changed = false;
        {
            RegistryLock lock(registryMutex);
            changed = !cacheFiles->changedDrives.isEmpty();
        }
        if (changed)
            cacheFiles->changeSaveTimer.start();
        announceTotals([fileDB = q] { emit fileDB->signal_sizesChanged(); });
    });
    watcher->setFuture(task);
}

void FolderRegistry::renameEntry(const QString& oldPath, const QString& newPath)
{
    const QChar drive = driveOf(oldPath);
    // Another drive is a copy and a removal, not a rename.
    if (driveOf(newPath) != drive || parentKey(oldPath).isEmpty() || parentKey(newPath).isEmpty())
        return;
    DriveCache& cache = caches[drive];
    const auto moved = [&](const QString& key) { return newPath + key.mid(oldPath.size()); };
    CacheClaims& claimed = claims[drive];
    claimed.addTree(oldPath);
    claimed.addTree(newPath);
    if (largest[drive].renameEntry(oldPath, newPath, QDateTime::currentMSecsSinceEpoch()))
        cacheFiles->noteDriveChanged(drive);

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
        linksIndexStale = true;
        announceLinksChanged();
    }
    if (!sizes.isEmpty() || !links.isEmpty())
        cacheFiles->noteDriveChanged(drive);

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
        LowerBounds::markUp(cache, newParent);
}

std::optional<QHash<QString, QString>> FolderRegistry::driveLinks(QChar drive)
{
    const DriveCache& cache = caches[drive];
    if (cache.isEmpty())
        return std::nullopt;
    // A copy that shares no table with the registry: the registry may write
    // its own in place once no copy shares it.
    QHash<QString, QString> links = cache.links;
    links.detach();
    return links;
}

void FolderRegistry::addLink(const QString& linkPath, const QString& targetPath)
{
    DriveCache& cache = caches[driveOf(linkPath)];
    // Rows record the links they show every time they are built; only a new
    // or changed link makes the target index stale.
    const auto known = cache.links.constFind(linkPath);
    if (known == cache.links.cend() || known.value() != targetPath) {
        linksIndexStale = true;
        claims[driveOf(linkPath)].links.insert(linkPath);
    }
    cache.addLink(linkPath, targetPath);
}

QStringList FolderRegistry::linksTo(const QString& targetPath)
{
    // The folder tree asks for every row it adds: one hash lookup each
    // instead of a walk over every link of every drive.
    if (linksIndexStale) {
        linksByTarget.clear();
        for (auto it = caches.cbegin(); it != caches.cend(); ++it) {
            for (auto l = it->links.cbegin(); l != it->links.cend(); ++l)
                linksByTarget[l.value()].append(l.key());
        }
        linksIndexStale = false;
    }
    return linksByTarget.value(targetPath);
}

void FolderRegistry::announceTotals(std::function<void()> then)
{
    if (sendTotalsThen) {
        sendTotalsThen(std::move(then));
        return;
    }
    if (then)
        handOverPost(q, std::move(then));
}

void FolderRegistry::announceRecordsMerged(bool linksMoved)
{
    announceTotals([fileDB = q, linksMoved] {
        if (LiveTotals* live = FileDB::liveTotals())
            live->recordsMerged();
        emit fileDB->signal_recordsMerged();
        if (linksMoved)
            emit fileDB->signal_linksChanged();
    });
}

void FolderRegistry::editRecords(QChar drive, const std::function<bool(DriveCache&, CacheClaims&)>& edit)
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
    cacheFiles->noteDriveChanged(drive);
}

void FolderRegistry::announceLinksChanged()
{
    handOverPost(q, [fileDB = q] { emit fileDB->signal_linksChanged(); });
}

void FolderRegistry::announceSizesChanged()
{
    announceTotals([fileDB = q] { emit fileDB->signal_sizesChanged(); });
}

void FolderRegistry::waitForRemeasures()
{
    for (QFuture<void>& f : remeasures) {
        f.waitForFinished();
        handOverAcquire(f);
    }
    remeasures.clear();
}
