#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include <QChar>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "filedb/cacheclaims.h"
#include "filedb/drivecache.h"
#include "filedb/largestfilesstore.h"

class CacheFiles;
class FileDB;
class LiveTotals;
struct SizeInfo;

// Serialises every access to the registry, and the exchange of FileDB's
// private part that holds it. Defined in filedb.cpp, before the object, so
// it outlives it. A standard mutex: its hand-over is visible to the thread
// sanitizer, which cannot see into the contended path of a Qt library built
// without it.
extern std::mutex registryMutex;
using RegistryLock = std::unique_lock<std::mutex>;

// The folder records of every drive, their links, and what this process
// changed in them: one part of FileDB's private part. Every member is
// guarded by registryMutex; every function is called with it held unless
// it says otherwise.
class FolderRegistry final {
public:
    FolderRegistry(FileDB* owner, CacheFiles* cacheFilesPart);
    Q_DISABLE_COPY(FolderRegistry)

    FileDB* q;
    // Writes the drives' files; noteDriveChanged is called under the lock.
    CacheFiles* cacheFiles;

    QHash<QChar, DriveCache> caches;
    // Link paths by target over all drives, in the order linksTo answers
    // them; rebuilt when a link table has changed.
    QHash<QString, QStringList> linksByTarget;
    bool linksIndexStale = true;
    // What this process changed per drive since it last wrote the drive's
    // file: a write takes these from the registry and all else from the file
    // as another process may have left it.
    QHash<QChar, CacheClaims> claims;
    // Per drive: the largest files and kinds of the analysed trees.
    QHash<QChar, LargestFilesStore> largest;
    // GUI thread, not under the lock: sends the followed folders whose values
    // changed (set by FileDB).
    std::function<void()> sendTotals;
    // Any thread, the registry lock held or not: the followed folders are
    // compared on a worker (the lock taken a slice at a time) and those
    // whose values changed sent on the GUI thread, then `then` runs there
    // (set by FileDB).
    std::function<void(std::function<void()> then)> sendTotalsThen;
    // Any thread: the changed totals soon on the GUI thread, before what is
    // announced after it.
    void announceTotals(std::function<void()> then = {});
    // GUI thread (not under the lock): the folders measured again after
    // removals, still running.
    QList<QFuture<void>> remeasures;

    qint64 folderSize(const QString& path);
    // live: whether the folder follows the disk now (null: it does not).
    SizeInfo sizeInfo(const QString& path, const LiveTotals* live);
    std::optional<QHash<QString, QString>> driveLinks(QChar drive);
    void addLink(const QString& linkPath, const QString& targetPath);
    QStringList linksTo(const QString& targetPath);
    // The edits of FileDB::removeEntry and renameEntry; `lock` holds the
    // registry lock and removeEntry lets it go before it measures a folder.
    void removeEntry(RegistryLock& lock, const QString& path, bool isFolder);
    void renameEntry(const QString& oldPath, const QString& newPath);
    // Runs edit on one drive's records under the registry lock; a change is
    // written to the drive's file soon (any thread; takes the lock).
    void editRecords(QChar drive, const std::function<bool(DriveCache&, CacheClaims&)>& edit);

    // Tells the views later, on the GUI thread: called under the registry
    // lock, which their handlers take again.
    void announceLinksChanged();
    void announceSizesChanged();
    // Tells the views later, on the GUI thread, that records of another
    // process came in.
    void announceRecordsMerged(bool linksMoved);

    // Measures a folder's own files again after one of its entries went, on
    // a worker (GUI thread; not under the registry lock).
    void remeasureFiles(const QString& folder);
    void waitForRemeasures();
};
