#include "livewatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QVector>

#include "filedb/cacheclaims.h"
#include "filedb/drivecache.h"
#include "filedb/folderscanner.h"
#include "filedb/hotfolders.h"
#include "filedb/liverecords.h"
#include "support/dirreader.h"
#include "support/drive.h"
#include "support/entrystate.h"
#include "support/fileutil.h"
#include "support/foldernotifier.h"
#include "support/logging.h"

namespace {

using Clock = std::chrono::steady_clock;
using Edit = std::function<bool(DriveCache&, CacheClaims&)>;

// Where the system's limit cannot be read, the smallest limit it may have.
constexpr qint64 fallbackSystemLimit = 8192;
// Records of a walk go into the registry this many at a time.
constexpr int recordBatch = 256;
// Trees shown or analysed lately that go first when the budget is short.
constexpr int recentKept = 16;
// Watches the set-up leaves free for folders made later (a share of the
// budget, none for tiny budgets); when they run out, the set-up is done
// again with the records as they are, so the order decides once more.
qint64 headroomOf(qint64 budget)
{
    return budget < 64 ? 0 : std::min<qint64>(budget / 32, 4096);
}
// At most one such set-up in this time.
constexpr int rebalanceEveryMs = 2000;
// Unpaired halves of moves remembered at most (the other half never came:
// the folder went out of the watched trees).
constexpr int movesRemembered = 4096;
// After events were read, the reader lets more gather this long.
constexpr int readPauseMs = 10;
// Names of changed entries gathered per folder at most; beyond, the folder
// is read whole.
constexpr int namesGathered = 4096;
// Folders are read again on this grid, so that folders changing at about the
// same time are read in one round.
constexpr int roundMs = 50;
// A folder's wait for later watches when some folder below it stays unwatched.
constexpr int neverWhole = INT_MAX;
// Recorded folders left unwatched kept by name at most (beyond, the folders
// above them stay not live until the next set-up even when they go).
constexpr int unwatchedKept = 65536;
// Set-ups at least this big place their watches on several threads.
constexpr size_t parallelFrom = 4096;
// Watches placed (and made known) together.
constexpr size_t watchBlock = 256;
// File systems may stamp times from a clock a little behind the system's.
constexpr qint64 stampSlackMs = 2000;

QString childPath(const QString& folder, const QByteArray& name)
{
    const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return base + fromNativeBytes(name);
}

int depthOf(const QString& path)
{
    return path.count(QLatin1Char('/'));
}

bool isLocalRecord(const QString& path, QChar localDrive)
{
    return QDir::isAbsolutePath(path) && driveOf(path) == localDrive;
}

// The thread's name in the system's lists (top, /proc), for measurements.
void nameThread(const char* name)
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#else
    Q_UNUSED(name);
#endif
}

bool isWithinPlace(const QByteArray& path, const std::vector<QByteArray>& places)
{
    for (const QByteArray& place : places) {
        if (path.startsWith(place)
            && (path.size() == place.size() || place.endsWith('/') || path.at(place.size()) == '/'))
            return true;
    }
    return false;
}

// Marks the folders above path as not wholly watched.
void markAboveNotWhole(QHash<QString, int>& waits, const QString& path)
{
    for (QString a = parentKey(path); !a.isEmpty(); a = parentKey(a)) {
        const auto it = waits.find(a);
        if (it != waits.end() && *it == neverWhole)
            return;
        waits.insert(a, neverWhole);
    }
}

} // namespace

struct LiveWatcher::Impl {
    explicit Impl(Hooks h)
        : hooks(std::move(h))
    {
    }

    Hooks hooks;
    FolderNotifier notifier;

    // Guards everything below it. Never held while a hook runs (the hooks
    // take the registry's lock, and the registry's holders ask isLive).
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    QHash<int, QString> pathOf;
    QHash<QString, int> watchOf;
    // What happened per folder since it was last read, and when to read it.
    struct Pending {
        // Entries that are not folders changed: those in names, or any
        // (whole) when the names are not known or too many.
        bool files = false;
        bool whole = false;
        QSet<QByteArray> names;
        // Named by the system's events (the folder is changing now).
        bool fromEvents = false;
        // Sub-folders may be gone too: their records are looked at.
        bool subFoldersGone = false;
        bool gone = false;
        QSet<QByteArray> added;
        QSet<QByteArray> removed;
        Clock::time_point due;
    };
    QHash<QString, Pending> pending;
    // Folders moved from one watched place to another: (old path, new path).
    QVector<QPair<QString, QString>> moves;
    QHash<quint32, QString> movedFrom;
    bool overflow = false;
    std::optional<QHash<QChar, DriveCache>> setupJob;
    QHash<QChar, DriveCache> lastRecords;
    QStringList recent;
    qint64 cap = -1;
    bool paused = false;
    bool busy = false;
    // A folder could not be watched for the budget: the set-up is to be done
    // again (not before rebalanceAfter).
    bool rebalanceWanted = false;
    Clock::time_point rebalanceAfter;
    // Trees sent to a re-check because a watch was refused, once each.
    QSet<QString> refusedTrees;

    // The worker sleeps until this time (max: until woken; min: awake).
    Clock::time_point workerWakeAt = Clock::time_point::min();
    // An event asks the worker to look at the changes before it would.
    bool wakeWorker = false;
    // Folders whose sub-folders are not all watched yet: the group of the
    // set-up they wait for, or neverWhole. Only a folder watched whole is live.
    QHash<QString, int> waitFor;
    int groupsDone = neverWhole;
    // The recorded folders left unwatched (unless too many to keep).
    QSet<QString> unwatched;
    bool unwatchedAll = true;
    // When the first analysis since the last set-up began (0: none): the
    // folders it measured changed since then are read again once watched.
    qint64 analysisSince = 0;
    std::function<void()> setUpHook;

    // The worker's own: folders read entry by entry.
    HotFolders hot;
    std::atomic<qint64> entriesRead { 0 };
    // Only the reads of folders within this tree are counted (empty: all).
    QString countedTree;
    void countRead(const QString& folder, qint64 entries)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!countedTree.isEmpty() && !LiveRecords::isWithin(folder, countedTree))
                return;
        }
        entriesRead += entries;
    }
    // The cap on kept entries asked for (under the mutex; the worker takes it).
    qint64 keptCap = HotFolders::entriesMax;

    std::atomic_bool stopWalks { false };
    std::thread reader;
    std::thread worker;

    qint64 budgetLocked() const
    {
        const qint64 limit = FolderNotifier::systemLimit();
        const qint64 half = (limit > 0 ? limit : fallbackSystemLimit) / 2;
        return cap >= 0 ? std::min(half, cap) : half;
    }

    Pending& pend(const QString& folder)
    {
        const auto it = pending.find(folder);
        if (it != pending.end())
            return *it;
        Pending& p = pending[folder];
        // At least gatherMs from now, on the grid of rounds.
        const auto at = (Clock::now() + std::chrono::milliseconds(gatherMs)).time_since_epoch();
        const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(roundMs));
        p.due = Clock::time_point(((at + step - Clock::duration(1)) / step) * step);
        if (p.due < workerWakeAt)
            wakeWorker = true;
        return p;
    }
    // The folder's own files are all read again.
    void pendWhole(const QString& folder, bool subFoldersToo = false)
    {
        Pending& p = pend(folder);
        p.files = true;
        p.whole = true;
        p.names.clear();
        p.subFoldersGone = p.subFoldersGone || subFoldersToo;
    }
    void noteUnwatchedLocked(const QString& folder)
    {
        markAboveNotWhole(waitFor, folder);
        if (!unwatchedAll)
            return;
        if (unwatched.size() >= unwatchedKept) {
            unwatchedAll = false;
            unwatched.clear();
            return;
        }
        unwatched.insert(folder);
    }
    // Folders at and below root are gone from the unwatched ones (watched
    // now, or their records dropped): the folders above may be whole again.
    void forgetUnwatchedLocked(const QString& root)
    {
        if (!unwatchedAll)
            return;
        bool had = false;
        for (auto it = unwatched.begin(); it != unwatched.end();) {
            if (LiveRecords::isWithin(*it, root)) {
                it = unwatched.erase(it);
                had = true;
            } else {
                ++it;
            }
        }
        if (!had)
            return;
        for (QString a = parentKey(root); !a.isEmpty(); a = parentKey(a)) {
            const auto mark = waitFor.find(a);
            if (mark == waitFor.end() || *mark != neverWhole)
                return;
            for (const QString& other : qAsConst(unwatched)) {
                if (LiveRecords::isWithin(other, a))
                    return;
            }
            waitFor.erase(mark);
        }
    }
    bool isLiveLocked(const QString& folder) const
    {
        if (!watchOf.contains(folder))
            return false;
        const auto it = waitFor.constFind(folder);
        return it == waitFor.cend() || *it < groupsDone;
    }

    void readLoop();
    void take(const FolderEvent& e);
    void workLoop();
    void setUp(const QHash<QChar, DriveCache>& caches);
    void apply(const QVector<QPair<QString, QString>>& moved, QVector<QPair<QString, Pending>> due);
    bool edit(const QString& path, const Edit& change);
    DriveCache copyOf(QChar drive);
    bool hasRecord(const QString& path);
    // Adds one watch; false when refused or not possible.
    bool watch(const QString& folder, bool* refused);
    void unwatchTree(const QString& root);
    void rewatchTree(const QString& from, const QString& to);
    bool moveRecords(const QString& from, const QString& to, bool* measure);
    bool measure(const QString& path);
    bool reread(const QString& folder, bool keepTable, bool subFoldersGone);
    // The recorded sub-folders of every recorded folder of a drive, made
    // once per round of changes when a folder's gone sub-folders are looked
    // for (a folder after folder scan of every record would cost the square
    // of a big tree's size). Records added later in the round are on disk;
    // records dropped since drop nothing again. Worker only.
    // For a round of a few such folders one pass over the records each costs
    // less than the index (and holds the registry lock shorter).
    QHash<QChar, QHash<QString, QStringList>> recordedChildren;
    bool indexChildren = false;
    QStringList recordedChildrenOf(const DriveCache& cache, const QString& folder);
    bool rereadNames(const QString& folder, const QSet<QByteArray>& names, bool* changed);
    void sendRecheck(const QStringList& trees);
};

void LiveWatcher::Impl::readLoop()
{
    std::vector<FolderEvent> events;
    for (;;) {
        events.clear();
        if (!notifier.wait(&events))
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            for (const FolderEvent& e : events)
                take(e);
            // The worker looks at the changes when the first is due; it is
            // woken only when it would sleep past that.
            if (wakeWorker) {
                wakeWorker = false;
                wake.notify_all();
            }
        }
        // While changes pour in, the system gathers them for a moment (and
        // merges repeats) rather than waking this thread for each one.
        std::this_thread::sleep_for(std::chrono::milliseconds(readPauseMs));
    }
}

// Under the mutex: one event into the folders to read again.
void LiveWatcher::Impl::take(const FolderEvent& e)
{
    using Kind = FolderEvent::Kind;
    if (e.kind == Kind::Overflow) {
        overflow = true;
        wakeWorker = true;
        return;
    }
    if (e.kind == Kind::WatchGone) {
        const QString path = pathOf.take(e.watch);
        if (!path.isEmpty() && watchOf.value(path, -1) == e.watch)
            watchOf.remove(path);
        return;
    }
    const QString folder = pathOf.value(e.watch);
    if (folder.isEmpty())
        return;
    switch (e.kind) {
    case Kind::FileChanged: {
        Pending& p = pend(folder);
        p.files = true;
        p.fromEvents = true;
        if (p.whole)
            break;
        if (e.name.isEmpty() || p.names.size() >= namesGathered) {
            p.whole = true;
            p.names.clear();
        } else {
            p.names.insert(e.name);
        }
        break;
    }
    case Kind::FolderAdded: {
        const auto from = e.cookie != 0 ? movedFrom.find(e.cookie) : movedFrom.end();
        if (from != movedFrom.end()) {
            const QString old = from.value();
            movedFrom.erase(from);
            const auto oldParent = pending.find(parentKey(old));
            if (oldParent != pending.end())
                oldParent->removed.remove(toNativeBytes(old.mid(old.lastIndexOf(QLatin1Char('/')) + 1)));
            moves.append(qMakePair(old, childPath(folder, e.name)));
            wakeWorker = true;
            pend(folder);
        } else {
            Pending& p = pend(folder);
            p.added.insert(e.name);
            p.removed.remove(e.name);
        }
        break;
    }
    case Kind::FolderRemoved:
        pend(folder).removed.insert(e.name);
        if (e.cookie != 0) {
            if (movedFrom.size() >= movesRemembered)
                movedFrom.clear();
            movedFrom.insert(e.cookie, childPath(folder, e.name));
        }
        break;
    case Kind::SelfRemoved:
    case Kind::SelfMoved:
        // A folder inside a watched one is taken care of by its parent's
        // event; a tree's top folder has nobody else to tell.
        if (!watchOf.contains(parentKey(folder)))
            pend(folder).gone = true;
        break;
    default:
        break;
    }
}

void LiveWatcher::Impl::workLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (setupJob) {
            const QHash<QChar, DriveCache> job = *setupJob;
            setupJob.reset();
            busy = true;
            lock.unlock();
            setUp(job);
            lock.lock();
            busy = false;
            continue;
        }
        if (rebalanceWanted && !paused && Clock::now() >= rebalanceAfter && !lastRecords.isEmpty()) {
            rebalanceWanted = false;
            rebalanceAfter = Clock::now() + std::chrono::milliseconds(rebalanceEveryMs);
            const QList<QChar> drives = lastRecords.keys();
            busy = true;
            lock.unlock();
            QHash<QChar, DriveCache> now;
            for (QChar drive : drives)
                now.insert(drive, copyOf(drive));
            setUp(now);
            lock.lock();
            busy = false;
            continue;
        }
        if (overflow) {
            overflow = false;
            const QStringList watched = watchOf.keys();
            busy = true;
            lock.unlock();
            // What the tables hold may be out of date.
            hot.clear();
            // Events were lost, for any folder: each watched tree is walked
            // again; folders above the analysed trees have only their own
            // files read again.
            QSet<QString> trees;
            QStringList above;
            QHash<QChar, DriveCache> copies;
            for (const QString& folder : watched) {
                const QChar drive = driveOf(folder);
                if (!copies.contains(drive))
                    copies.insert(drive, copyOf(drive));
                const QString tree = LiveWatcher::treeRoot(copies[drive], folder);
                if (tree.isEmpty())
                    above.append(folder);
                else
                    trees.insert(tree);
            }
            sendRecheck(trees.values());
            lock.lock();
            for (const QString& folder : qAsConst(above))
                pendWhole(folder);
            busy = false;
            continue;
        }
        hot.setCap(keptCap);
        const auto now = Clock::now();
        Clock::time_point next = hot.dropIdle(now);
        QVector<QPair<QString, Pending>> due;
        if (!paused) {
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->due <= now) {
                    due.append(qMakePair(it.key(), it.value()));
                    it = pending.erase(it);
                } else {
                    next = std::min(next, it->due);
                    ++it;
                }
            }
        }
        if (!due.isEmpty() || (!paused && !moves.isEmpty())) {
            const QVector<QPair<QString, QString>> moved = paused ? QVector<QPair<QString, QString>>() : moves;
            if (!paused)
                moves.clear();
            busy = true;
            lock.unlock();
            apply(moved, due);
            lock.lock();
            busy = false;
            continue;
        }
        if (rebalanceWanted && !paused)
            next = std::min(next, rebalanceAfter);
        workerWakeAt = next;
        if (next == Clock::time_point::max())
            wake.wait(lock);
        else
            wake.wait_until(lock, next);
        workerWakeAt = Clock::time_point::min();
    }
}

DriveCache LiveWatcher::Impl::copyOf(QChar drive)
{
    DriveCache copy;
    hooks.edit(drive, [&copy](DriveCache& cache, CacheClaims&) {
        copy = cache;
        return false;
    });
    return copy;
}

bool LiveWatcher::Impl::hasRecord(const QString& path)
{
    bool found = false;
    hooks.edit(driveOf(path), [&](DriveCache& cache, CacheClaims&) {
        found = cache.sizes.contains(path);
        return false;
    });
    return found;
}

bool LiveWatcher::Impl::edit(const QString& path, const Edit& change)
{
    bool changed = false;
    hooks.edit(driveOf(path), [&](DriveCache& cache, CacheClaims& claims) {
        changed = change(cache, claims);
        return changed;
    });
    return changed;
}

void LiveWatcher::Impl::sendRecheck(const QStringList& trees)
{
    if (!trees.isEmpty() && hooks.recheck)
        hooks.recheck(trees);
}

bool LiveWatcher::Impl::watch(const QString& folder, bool* refused)
{
    *refused = false;
    // Not watched: the folders above are not live any more.
    const auto notWatched = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        noteUnwatchedLocked(folder);
        return false;
    };
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (watchOf.contains(folder))
            return true;
        if (watchOf.size() >= budgetLocked()) {
            rebalanceWanted = true;
            wake.notify_all();
            noteUnwatchedLocked(folder);
            return false;
        }
    }
    const QByteArray native = toNativeBytes(folder);
    // Changes made on another machine send nothing: such a folder is not live.
    if (FolderNotifier::isRemote(native))
        return notWatched();
    int error = 0;
    const int w = notifier.add(native, &error);
    if (w < 0) {
        *refused = error == ENOSPC || error == ENOMEM;
        return notWatched();
    }
    std::lock_guard<std::mutex> lock(mutex);
    const auto other = pathOf.constFind(w);
    // The same folder reached by a second path (a bind mount): one path keeps it.
    if (other != pathOf.cend() && other.value() != folder) {
        noteUnwatchedLocked(folder);
        return false;
    }
    pathOf.insert(w, folder);
    watchOf.insert(folder, w);
    forgetUnwatchedLocked(folder);
    return true;
}

void LiveWatcher::Impl::unwatchTree(const QString& root)
{
    std::vector<int> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = watchOf.begin(); it != watchOf.end();) {
            if (LiveRecords::isWithin(it.key(), root)) {
                dropped.push_back(it.value());
                pathOf.remove(it.value());
                it = watchOf.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = pending.begin(); it != pending.end();) {
            if (LiveRecords::isWithin(it.key(), root))
                it = pending.erase(it);
            else
                ++it;
        }
        for (auto it = waitFor.begin(); it != waitFor.end();) {
            if (LiveRecords::isWithin(it.key(), root))
                it = waitFor.erase(it);
            else
                ++it;
        }
        forgetUnwatchedLocked(root);
    }
    hot.dropWithin(root);
    for (int w : dropped)
        notifier.remove(w);
}

// A watch follows its folder where it moves: only the paths change.
void LiveWatcher::Impl::rewatchTree(const QString& from, const QString& to)
{
    hot.dropWithin(from);
    std::lock_guard<std::mutex> lock(mutex);
    QHash<QString, int> moved;
    for (auto it = watchOf.begin(); it != watchOf.end();) {
        if (LiveRecords::isWithin(it.key(), from)) {
            moved.insert(to + it.key().mid(from.size()), it.value());
            it = watchOf.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = moved.cbegin(); it != moved.cend(); ++it) {
        watchOf.insert(it.key(), it.value());
        pathOf.insert(it.value(), it.key());
    }
    QHash<QString, int> waits;
    bool notWhole = false;
    for (auto it = waitFor.begin(); it != waitFor.end();) {
        if (LiveRecords::isWithin(it.key(), from)) {
            waits.insert(to + it.key().mid(from.size()), it.value());
            notWhole = notWhole || it.value() == neverWhole;
            it = waitFor.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = waits.cbegin(); it != waits.cend(); ++it)
        waitFor.insert(it.key(), it.value());
    QStringList movedUnwatched;
    for (auto it = unwatched.begin(); it != unwatched.end();) {
        if (LiveRecords::isWithin(*it, from)) {
            movedUnwatched.append(to + it->mid(from.size()));
            it = unwatched.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString& folder : qAsConst(movedUnwatched))
        noteUnwatchedLocked(folder);
    // Not all watched below: neither are the folders above its new place.
    if (notWhole || (waits.contains(to) && waits.value(to) == neverWhole))
        markAboveNotWhole(waitFor, to);
}

bool LiveWatcher::Impl::moveRecords(const QString& from, const QString& to, bool* measureAfter)
{
    *measureAfter = false;
    return edit(from, [&](DriveCache& cache, CacheClaims& claims) {
        if (!cache.sizes.contains(from)) {
            // Moved by this program already (its records went along), or
            // never recorded: then it is measured at its new place.
            *measureAfter = !cache.sizes.contains(to);
            return false;
        }
        if (cache.sizes.contains(to))
            LiveRecords::dropTree(cache, to);
        const FolderSize own = cache.sizes.value(from);
        const auto moved = [&](const QString& key) { return to + key.mid(from.size()); };
        QHash<QString, FolderSize> sizes;
        QSet<QString> lower;
        QHash<QString, QString> links;
        QHash<QString, int> notRead;
        for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
            if (LiveRecords::isWithin(it.key(), from)) {
                sizes.insert(moved(it.key()), it.value());
                if (cache.lowerBounds.contains(it.key()))
                    lower.insert(moved(it.key()));
            }
        }
        for (auto it = cache.links.cbegin(); it != cache.links.cend(); ++it) {
            if (LiveRecords::isWithin(it.key(), from))
                links.insert(moved(it.key()), it.value());
        }
        for (auto it = cache.unreadable.cbegin(); it != cache.unreadable.cend(); ++it) {
            if (LiveRecords::isWithin(it.key(), from))
                notRead.insert(moved(it.key()), it.value());
        }
        // The records above the old place lose the folder; those above the
        // new place gain it, as a record put there.
        LiveRecords::dropTree(cache, from);
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
            if (it.key() != to)
                cache.sizes.insert(it.key(), it.value());
        }
        for (auto it = links.cbegin(); it != links.cend(); ++it)
            cache.links.insert(it.key(), it.value());
        for (auto it = notRead.cbegin(); it != notRead.cend(); ++it)
            cache.unreadable.insert(it.key(), it.value());
        LiveRecords::putRecord(cache, to, MeasuredSize { own.total, std::max<qint64>(0, own.allocated), 0 },
            MeasuredSize { own.files, own.filesAllocated, 0 }, own.confirmed);
        for (const QString& key : qAsConst(lower))
            cache.lowerBounds.insert(key);
        if (own.allocated < 0) {
            for (QString a = to; cache.sizes.contains(a); a = parentKey(a))
                cache.sizes[a].allocated = -1;
        }
        claims.addTree(from);
        claims.addTree(to);
        claims.addAncestors(from);
        claims.addAncestors(to);
        return true;
    });
}

// A folder that appeared (created, moved in) or is to be measured again:
// walked whole, its records put in, watched.
bool LiveWatcher::Impl::measure(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir() || info.isSymLink())
        return false;
    if (!hasRecord(parentKey(path)))
        return false;
    // A folder new to the records has none below it to drop after the walk
    // (looking for them goes through every record of the drive).
    const bool recordedBefore = hasRecord(path);
    // Watched before it is read: what changes during the walk is seen.
    bool refused = false;
    if (!watch(path, &refused) && !refused) {
        // No watch left for it: a folder just made is where changes come
        // next, so it goes first when the set-up is done again.
        std::lock_guard<std::mutex> lock(mutex);
        recent.removeAll(path);
        recent.prepend(path);
        while (recent.size() > recentKept)
            recent.removeLast();
    }
    QStringList met;
    QSet<QString> metSet;
    struct Record {
        QString path;
        MeasuredSize total;
        MeasuredSize files;
    };
    std::vector<Record> batch;
    QVector<QPair<QString, int>> notRead;
    QVector<QPair<QString, QString>> links;
    bool changed = false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto flush = [&] {
        if (batch.empty() && links.isEmpty())
            return;
        changed = edit(path, [&](DriveCache& cache, CacheClaims&) {
            for (const Record& r : batch)
                LiveRecords::putRecord(cache, r.path, r.total, r.files, now);
            for (const auto& l : qAsConst(links))
                cache.addLink(l.first, l.second);
            return true;
        }) || changed;
        batch.clear();
        links.clear();
    };
    ScanSink sink;
    sink.folder = [&](const QString& folder, const MeasuredSize& total, const MeasuredSize& files) {
        met.append(folder);
        metSet.insert(folder);
        batch.push_back({ folder, total, files });
        if (int(batch.size()) >= recordBatch)
            flush();
    };
    sink.unreadable = [&](const QString& folder, int error) { notRead.append(qMakePair(folder, error)); };
    sink.link = [&](const QString& linkPath, const QString& target) { links.append(qMakePair(linkPath, target)); };
    FolderScanner scanner(&stopWalks);
    scanner.setThreadCount(1);
    scanner.scan(path, sink);
    if (scanner.wasStopped())
        return changed;
    flush();
    edit(path, [&](DriveCache& cache, CacheClaims& claims) {
        if (recordedBefore)
            LiveRecords::dropUnmet(cache, path, metSet);
        for (const auto& u : qAsConst(notRead)) {
            if (cache.sizes.contains(u.first))
                cache.unreadable.insert(u.first, u.second);
        }
        claims.addTree(path);
        claims.addAncestors(path);
        return true;
    });
    // The folders below were read before they were watched: once watched,
    // each is read again soon, so nothing that changed in between is missed.
    QStringList late;
    for (int i = 0; i < met.size(); ++i) {
        const QString& folder = met.at(i);
        if (folder == path)
            continue;
        if (watch(folder, &refused)) {
            late.append(folder);
        } else if (refused) {
            std::lock_guard<std::mutex> lock(mutex);
            for (int j = i + 1; j < met.size(); ++j)
                noteUnwatchedLocked(met.at(j));
            break;
        }
    }
    if (refused) {
        // The system's limit is reached: the tree is not live beyond this.
        qCInfo(lcFileDB) << "watch refused below" << path;
    }
    if (!late.isEmpty()) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const QString& folder : qAsConst(late))
            pendWhole(folder);
        wake.notify_all();
    }
    return true;
}

// A folder's own files read again; its sub-folders with no record are
// measured. keepTable: the folder is changing, its entries are kept so that
// its next changes are read entry by entry. subFoldersGone: records of
// sub-folders no longer there are dropped (no event said so).
bool LiveWatcher::Impl::reread(const QString& folder, bool keepTable, bool subFoldersGone)
{
    MeasuredSize files;
    QStringList subFolders;
    bool severalNames = false;
    HotFolders::Collector collector;
    hot.drop(folder);
    if (DirReader::isAvailable()) {
        DirReader::Identity id;
        const int handle = DirReader::openPath(toNativeBytes(folder), &id);
        if (handle < 0)
            return false;
        DirListing found;
        if (keepTable)
            found.observer = &collector;
        std::vector<char> buffer;
        const bool ok = DirReader::read(handle, &found, &buffer);
        DirReader::close(handle);
        // Gone or renamed while read: its parent's events say what became of it.
        if (!ok)
            return false;
        countRead(folder, qint64(found.files.files) + qint64(found.subDirs.size()));
        severalNames = !found.linkedFiles.empty();
        files = found.files + found.uniqueLinked();
        for (const QByteArray& name : found.subDirs)
            subFolders.append(childPath(folder, name));
        keepTable = keepTable && !severalNames && !collector.spoiled && found.entryError == 0
            && collector.table.length == files.length && collector.table.allocated == files.allocated;
    } else {
        keepTable = false;
        FolderListing listing;
        if (!FolderScanner::readFolder(folder, &listing))
            return false;
        files = listing.files;
        subFolders = listing.subFolders;
    }
    QStringList unmeasured;
    QStringList goneBelow;
    QString tree;
    qint64 confirmedAfter = -1;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool changed = edit(folder, [&](DriveCache& cache, CacheClaims& claims) {
        if (!cache.sizes.contains(folder))
            return false;
        bool dropped = false;
        if (subFoldersGone) {
            const QSet<QString> onDisk(subFolders.cbegin(), subFolders.cend());
            for (const QString& key : recordedChildrenOf(cache, folder)) {
                if (!onDisk.contains(key) && cache.sizes.contains(key))
                    goneBelow.append(key);
            }
            for (const QString& gone : qAsConst(goneBelow)) {
                claims.addTree(gone);
                dropped = LiveRecords::dropTree(cache, gone) || dropped;
            }
            if (dropped)
                claims.addAncestors(folder);
        }
        // A folder summed without some sub-folders (above an analysed one)
        // keeps leaving them out; elsewhere a sub-folder without a record is new.
        if (!cache.lowerBounds.contains(folder)) {
            for (const QString& sub : qAsConst(subFolders)) {
                if (!cache.sizes.contains(sub))
                    unmeasured.append(sub);
            }
        }
        // A file with several names counts once in the whole tree, under
        // the name that sorts first: one folder cannot tell where.
        if (severalNames) {
            tree = LiveWatcher::treeRoot(cache, folder);
            return dropped;
        }
        const bool moved = LiveRecords::setOwnFiles(cache, folder, files, subFolders, now);
        confirmedAfter = cache.sizes.value(folder).confirmed;
        if (!moved)
            return dropped;
        claims.records.insert(folder);
        claims.addAncestors(folder);
        return true;
    });
    for (const QString& gone : qAsConst(goneBelow))
        unwatchTree(gone);
    if (!tree.isEmpty())
        sendRecheck(QStringList { tree });
    if (keepTable && confirmedAfter >= 0) {
        collector.table.confirmed = confirmedAfter;
        collector.table.used = Clock::now();
        hot.keep(folder, std::move(collector.table));
    }
    bool more = false;
    for (const QString& sub : qAsConst(unmeasured))
        more = measure(sub) || more;
    return changed || more;
}

// The named entries of a folder whose entries are kept, each looked at
// alone; the folder's total and those above move by what they changed.
// False when the folder is to be read whole instead (no table, a file with
// several names, or a record someone else measured since).
bool LiveWatcher::Impl::rereadNames(const QString& folder, const QSet<QByteArray>& names, bool* changed)
{
    *changed = false;
    HotFolders::Table* table = hot.find(folder);
    if (!table)
        return false;
    const QByteArray base = toNativeBytes(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
    struct Change {
        QByteArray name;
        bool present = false;
        HotFolders::Entry entry;
    };
    std::vector<Change> found;
    found.reserve(size_t(names.size()));
    qint64 length = 0;
    qint64 allocated = 0;
    for (const QByteArray& name : names) {
        const EntryState state = EntryState::of(base + name);
        // A file with several names counts where its first name is: the
        // whole read sends its tree to the re-check.
        if (state.kind == EntryState::Kind::Other && state.regular && state.links > 1) {
            hot.drop(folder);
            return false;
        }
        const auto old = table->entries.constFind(name);
        const HotFolders::Entry was = old == table->entries.cend() ? HotFolders::Entry() : old.value();
        Change c;
        c.name = name;
        // A folder now under the name is measured by its own event.
        c.present = state.kind == EntryState::Kind::Other;
        if (c.present)
            c.entry = HotFolders::Entry { state.size.length, state.size.allocated };
        length += c.entry.length - was.length;
        allocated += c.entry.allocated - was.allocated;
        found.push_back(std::move(c));
    }
    countRead(folder, qint64(found.size()));
    bool stale = false;
    bool recorded = true;
    qint64 confirmedAfter = -1;
    const qint64 expectLength = table->length;
    const qint64 expectAllocated = table->allocated;
    const qint64 expectConfirmed = table->confirmed;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    *changed = edit(folder, [&](DriveCache& cache, CacheClaims& claims) {
        const auto it = cache.sizes.constFind(folder);
        if (it == cache.sizes.cend()) {
            recorded = false;
            return false;
        }
        // Measured by someone else since (an analysis, the re-check).
        if (it->confirmed != expectConfirmed || it->files != expectLength || it->filesAllocated != expectAllocated) {
            stale = true;
            return false;
        }
        const bool moved = LiveRecords::moveOwnFiles(cache, folder, length, allocated, now);
        const FolderSize after = cache.sizes.value(folder);
        confirmedAfter = after.confirmed;
        // The table holds what the record holds, or is not used again.
        stale = after.files != expectLength + length || after.filesAllocated != expectAllocated + allocated;
        if (!moved)
            return false;
        claims.records.insert(folder);
        claims.addAncestors(folder);
        return true;
    });
    if (!recorded) {
        hot.drop(folder);
        return true;
    }
    if (stale) {
        hot.drop(folder);
        return false;
    }
    const qint64 before = table->entries.size();
    for (Change& c : found) {
        if (c.present)
            table->entries.insert(c.name, c.entry);
        else
            table->entries.remove(c.name);
    }
    hot.resized(before, table->entries.size());
    table->length += length;
    table->allocated += allocated;
    table->confirmed = confirmedAfter;
    table->used = Clock::now();
    return true;
}

QStringList LiveWatcher::Impl::recordedChildrenOf(const DriveCache& cache, const QString& folder)
{
    if (!indexChildren) {
        const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        QStringList children;
        for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
            const QString& key = it.key();
            if (key.size() > prefix.size() && key.startsWith(prefix)
                && key.indexOf(QLatin1Char('/'), prefix.size()) < 0)
                children.append(key);
        }
        return children;
    }
    const QChar drive = driveOf(folder);
    auto index = recordedChildren.find(drive);
    if (index == recordedChildren.end()) {
        index = recordedChildren.insert(drive, QHash<QString, QStringList>());
        for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
            const QString parent = parentKey(it.key());
            if (!parent.isEmpty())
                (*index)[parent].append(it.key());
        }
    }
    return index->value(folder);
}

void LiveWatcher::Impl::apply(const QVector<QPair<QString, QString>>& moved, QVector<QPair<QString, Pending>> due)
{
    bool changed = false;
    // Made again when a round needs it: the records change between rounds.
    recordedChildren.clear();
    constexpr int indexFrom = 8;
    const auto goneChecks = std::count_if(due.cbegin(), due.cend(),
        [](const QPair<QString, Pending>& entry) { return entry.second.subFoldersGone; });
    indexChildren = goneChecks > indexFrom;
    for (const auto& m : moved) {
        bool measureAfter = false;
        changed = moveRecords(m.first, m.second, &measureAfter) || changed;
        rewatchTree(m.first, m.second);
        if (measureAfter)
            changed = measure(m.second) || changed;
    }
    // Parents first: a folder gone takes its sub-folders' changes with it.
    std::sort(due.begin(), due.end(), [](const QPair<QString, Pending>& a, const QPair<QString, Pending>& b) {
        return depthOf(a.first) < depthOf(b.first);
    });
    for (const auto& entry : qAsConst(due)) {
        if (stopWalks.load())
            return;
        const QString& folder = entry.first;
        const Pending& p = entry.second;
        if (p.gone) {
            const bool exists = QFileInfo(folder).isDir();
            if (!exists) {
                changed = edit(folder, [&](DriveCache& cache, CacheClaims& claims) {
                    claims.addTree(folder);
                    claims.addAncestors(folder);
                    return LiveRecords::dropTree(cache, folder);
                }) || changed;
                unwatchTree(folder);
                continue;
            }
        }
        for (const QByteArray& name : p.removed) {
            const QString path = childPath(folder, name);
            // Removed and made again under the same name: measured below.
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() && p.added.contains(name))
                continue;
            changed = edit(path, [&](DriveCache& cache, CacheClaims& claims) {
                claims.addTree(path);
                claims.addAncestors(path);
                return LiveRecords::dropTree(cache, path);
            }) || changed;
            unwatchTree(path);
        }
        for (const QByteArray& name : p.added)
            changed = measure(childPath(folder, name)) || changed;
        if (p.files || p.gone || p.subFoldersGone) {
            bool named = false;
            if (p.gone || p.whole || p.subFoldersGone || !rereadNames(folder, p.names, &named))
                changed = reread(folder, p.fromEvents, p.subFoldersGone) || changed;
            changed = named || changed;
        }
    }
    if (changed && hooks.changed)
        hooks.changed();
}

void LiveWatcher::Impl::setUp(const QHash<QChar, DriveCache>& caches)
{
    qint64 budget = 0;
    QStringList recentNow;
    qint64 since = 0;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex);
        budget = budgetLocked();
        recentNow = recent;
        hook = setUpHook;
        since = analysisSince;
        // An analysis still running measures more after this set-up: its
        // start stays for the next.
        if (!paused)
            analysisSince = 0;
    }
    if (hook)
        hook();
    struct Candidate {
        int rank;
        // The folders noted themselves (folders just made, the one shown)
        // go first, then their trees and the folders above them: a tree
        // noted later, or the folders above another, do not push them out.
        bool noted;
        int depth;
        QString path;
        qint64 confirmed;
    };
    std::vector<Candidate> candidates;
    const QChar localDrive = driveOf(QDir::rootPath());
    const QSet<QString> notedNow(recentNow.cbegin(), recentNow.cend());
    for (auto drive = caches.cbegin(); drive != caches.cend(); ++drive) {
        if (drive.key() != localDrive)
            continue;
        candidates.reserve(candidates.size() + size_t(drive->sizes.size()));
        for (auto it = drive->sizes.cbegin(); it != drive->sizes.cend(); ++it) {
            if (!isLocalRecord(it.key(), localDrive))
                continue;
            // A recent folder's tree first, then the folders above it.
            int rank = INT_MAX;
            for (int i = 0; i < recentNow.size(); ++i) {
                const QString& r = recentNow.at(i);
                if (LiveRecords::isWithin(it.key(), r)) {
                    rank = 2 * i;
                    break;
                }
                if (LiveRecords::isWithin(r, it.key())) {
                    rank = 2 * i + 1;
                    break;
                }
            }
            const bool noted = rank != INT_MAX && notedNow.contains(it.key());
            candidates.push_back({ rank, noted, depthOf(it.key()), it.key(), it->confirmed });
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.noted != b.noted)
            return a.noted;
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.depth != b.depth)
            return a.depth < b.depth;
        return a.path < b.path;
    });
    QSet<QString> chosen;
    const size_t take = size_t(
        std::max<qint64>(0, std::min<qint64>(budget - headroomOf(budget), qint64(candidates.size()))));
    chosen.reserve(int(take));
    for (size_t i = 0; i < take; ++i)
        chosen.insert(candidates[i].path);
    // Watches of folders no longer chosen go first, to make room.
    std::vector<int> dropped;
    // A set-up done again watches folders that went unwatched for a while:
    // each has its own files read again once watched.
    bool again = false;
    QSet<QString> watchedBefore;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = watchOf.begin(); it != watchOf.end();) {
            if (!chosen.contains(it.key())) {
                dropped.push_back(it.value());
                pathOf.remove(it.value());
                it = watchOf.erase(it);
            } else {
                ++it;
            }
        }
        again = !watchOf.isEmpty();
        watchedBefore.reserve(watchOf.size());
        for (auto it = watchOf.cbegin(); it != watchOf.cend(); ++it)
            watchedBefore.insert(it.key());
    }
    chosen.clear();
    for (int w : dropped)
        notifier.remove(w);

    // The order the watches are placed in: the groups of equal rank in turn
    // (the shown tree first), and within a group each folder after every
    // folder below it, so that a folder is watched whole when its own watch
    // lands; neighbours come together, their parents' entries still cached.
    struct Job {
        const QString* path;
        int group;
        // Measured by an analysis since the last set-up: read again if it
        // changed since the analysis began.
        bool check;
        // Unwatched for a while: read again.
        bool late;
    };
    std::vector<Job> jobs;
    jobs.reserve(take);
    QHash<QString, int> waits;
    int group = -1;
    for (size_t i = 0; i < take; ++i) {
        if (i == 0 || candidates[i].rank != candidates[i - 1].rank)
            ++group;
        if (watchedBefore.contains(candidates[i].path))
            continue;
        const bool check = since > 0 && candidates[i].confirmed >= since;
        jobs.push_back({ &candidates[i].path, group, check, again && !check });
    }
    const int lastGroup = group;
    std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
        if (a.group != b.group)
            return a.group < b.group;
        return *b.path < *a.path;
    });
    // Folders above a recent tree have sub-folders in the later groups;
    // folders above one left unwatched are never watched whole.
    for (size_t i = 0; i < take; ++i) {
        const int rank = candidates[i].rank;
        if (rank != INT_MAX && (rank & 1) != 0 && !waits.contains(candidates[i].path))
            waits.insert(candidates[i].path, lastGroup);
    }
    QSet<QString> left;
    bool leftAll = candidates.size() - take <= size_t(unwatchedKept);
    for (size_t i = take; i < candidates.size(); ++i) {
        markAboveNotWhole(waits, candidates[i].path);
        if (leftAll)
            left.insert(candidates[i].path);
    }
    std::vector<size_t> groupEnd(size_t(lastGroup + 1), 0);
    for (size_t j = 0; j < jobs.size(); ++j)
        groupEnd[size_t(jobs[j].group)] = j + 1;
    for (size_t g = 1; g < groupEnd.size(); ++g)
        groupEnd[g] = std::max(groupEnd[g], groupEnd[g - 1]);
    {
        std::lock_guard<std::mutex> lock(mutex);
        waitFor = waits;
        unwatched = left;
        unwatchedAll = leftAll;
        groupsDone = 0;
        while (groupsDone <= lastGroup && groupEnd[size_t(groupsDone)] == 0)
            ++groupsDone;
    }

    const std::vector<QByteArray> remote = FolderNotifier::remotePlaces();
    std::vector<int> placed(jobs.size(), -1);
    std::vector<char> changedSince(jobs.size(), 0);
    const size_t blocks = (jobs.size() + watchBlock - 1) / watchBlock;
    std::vector<char> blockDone(blocks, 0);
    size_t published = 0;
    std::atomic<size_t> nextBlock { 0 };
    std::atomic<size_t> refusedAt { jobs.size() };
    // Under the mutex: the blocks done in a row from the start are made known
    // (their folders live), and the groups they complete.
    const auto publish = [&]() -> bool {
        const int groupsBefore = groupsDone;
        while (published < blocks && blockDone[published]) {
            const size_t end = std::min(jobs.size(), (published + 1) * watchBlock);
            for (size_t j = published * watchBlock; j < end; ++j) {
                const int w = placed[j];
                if (w < 0)
                    continue;
                const auto other = pathOf.constFind(w);
                // The same folder reached by a second path (a bind mount):
                // one path keeps it.
                if (other != pathOf.cend() && other.value() != *jobs[j].path) {
                    placed[j] = -1;
                    continue;
                }
                pathOf.insert(w, *jobs[j].path);
                watchOf.insert(*jobs[j].path, w);
            }
            ++published;
            while (groupsDone <= lastGroup
                && groupEnd[size_t(groupsDone)] <= std::min(jobs.size(), published * watchBlock))
                ++groupsDone;
        }
        return groupsDone != groupsBefore;
    };
    const auto work = [&] {
        for (;;) {
            const size_t b = nextBlock++;
            if (b >= blocks)
                return;
            const size_t end = std::min(jobs.size(), (b + 1) * watchBlock);
            for (size_t j = b * watchBlock; j < end && j < refusedAt.load() && !stopWalks.load(); ++j) {
                const QByteArray native = toNativeBytes(*jobs[j].path);
                // Changes made on another machine send nothing: such a folder is not live.
                if (!remote.empty() && isWithinPlace(native, remote))
                    continue;
                int error = 0;
                const int w = notifier.add(native, &error);
                if (w < 0) {
                    if (error == ENOSPC || error == ENOMEM) {
                        size_t at = refusedAt.load();
                        while (j < at && !refusedAt.compare_exchange_weak(at, j)) { }
                    }
                    continue;
                }
                placed[j] = w;
                // Looked at once watched: a change after this sends an event.
                if (jobs[j].check) {
                    const EntryState state = EntryState::of(native);
                    changedSince[j] = state.kind == EntryState::Kind::Folder && state.changedMs >= since - stampSlackMs;
                }
            }
            bool moved = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                blockDone[b] = 1;
                moved = publish();
            }
            // Which totals are live has changed.
            if (moved && hooks.changed)
                hooks.changed();
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = jobs.size() >= parallelFrom ? std::min<size_t>(4, cores) : 1;
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) {
        helpers.emplace_back([&work] {
            nameThread("live-watches");
            work();
        });
    }
    work();
    for (std::thread& t : helpers)
        t.join();
    if (stopWalks.load())
        return;

    QStringList refusedIn;
    QStringList trees;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t j = 0; j < jobs.size(); ++j) {
            const QString& path = *jobs[j].path;
            if (placed[j] < 0) {
                noteUnwatchedLocked(path);
                // The system's limit is reached (other programs hold watches
                // too): what is left is not live; its trees are walked once.
                if (j >= refusedAt.load())
                    refusedIn.append(LiveWatcher::treeRoot(*caches.constFind(driveOf(path)), path));
                continue;
            }
            if (changedSince[j])
                pendWhole(path, true);
            else if (jobs[j].late)
                pendWhole(path);
        }
        groupsDone = neverWhole;
        wake.notify_all();
        for (const QString& tree : qAsConst(refusedIn)) {
            if (!tree.isEmpty() && !refusedTrees.contains(tree)) {
                refusedTrees.insert(tree);
                trees.append(tree);
            }
        }
    }
    sendRecheck(trees);
    // Which totals are live has changed.
    if (hooks.changed)
        hooks.changed();
}

LiveWatcher::LiveWatcher(Hooks hooks)
    : d(std::make_unique<Impl>(std::move(hooks)))
{
    if (!d->notifier.isAvailable())
        return;
    d->reader = std::thread([this] {
        nameThread("live-events");
        d->readLoop();
    });
    d->worker = std::thread([this] {
        nameThread("live-apply");
        d->workLoop();
    });
}

LiveWatcher::~LiveWatcher()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
        d->wake.notify_all();
    }
    d->stopWalks = true;
    d->notifier.wake();
    if (d->reader.joinable())
        d->reader.join();
    if (d->worker.joinable())
        d->worker.join();
}

bool LiveWatcher::isAvailable() const
{
    return d->notifier.isAvailable();
}

void LiveWatcher::watchRecords(const QHash<QChar, DriveCache>& caches)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->setupJob = caches;
    d->lastRecords = caches;
    d->wake.notify_all();
}

void LiveWatcher::setBudgetCap(qint64 cap)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->cap = cap;
}

qint64 LiveWatcher::budget() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->budgetLocked();
}

void LiveWatcher::noteRecent(const QString& path)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->recent.isEmpty() && d->recent.constFirst() == path)
        return;
    d->recent.removeAll(path);
    d->recent.prepend(path);
    while (d->recent.size() > recentKept)
        d->recent.removeLast();
    // Only when the budget is short does the order decide what is watched.
    // The records are counted rather than the watches: a set-up that started
    // before this folder was noted may not have placed its watches yet, and
    // would leave the folder out.
    qint64 records = 0;
    for (const DriveCache& cache : qAsConst(d->lastRecords))
        records += cache.sizes.size();
    if (records > d->budgetLocked() && !d->watchOf.contains(path)) {
        d->setupJob = d->lastRecords;
        d->wake.notify_all();
    }
}

void LiveWatcher::setPaused(bool paused)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // An analysis begins: what it measures is watched once it ends.
    if (paused && !d->paused && d->analysisSince == 0)
        d->analysisSince = QDateTime::currentMSecsSinceEpoch();
    d->paused = paused;
    d->wake.notify_all();
}

bool LiveWatcher::isLive(const QString& folder) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->isLiveLocked(folder);
}

bool LiveWatcher::isWatched(const QString& folder) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->watchOf.contains(folder);
}

void LiveWatcher::setKeptEntriesCap(qint64 entries)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->keptCap = entries;
    d->wake.notify_all();
}

void LiveWatcher::setSetUpHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->setUpHook = std::move(hook);
}

qint64 LiveWatcher::entriesRead() const
{
    return d->entriesRead.load();
}

void LiveWatcher::countEntriesReadIn(const QString& tree)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->countedTree = tree;
}

int LiveWatcher::watchCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->watchOf.size();
}

bool LiveWatcher::isSettled() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return !d->setupJob && !d->rebalanceWanted && d->pending.isEmpty() && d->moves.isEmpty() && !d->busy
        && !d->overflow;
}

void LiveWatcher::injectOverflow()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    FolderEvent e;
    e.kind = FolderEvent::Kind::Overflow;
    d->take(e);
    d->wake.notify_all();
}

QString LiveWatcher::treeRoot(const DriveCache& cache, const QString& folder)
{
    if (!cache.sizes.contains(folder) || cache.lowerBounds.contains(folder))
        return QString();
    // Folders above an analysed one are summed from records and leave the
    // rest of their sub-folders out: the tree ends below the first of them.
    QString root = folder;
    for (QString a = parentKey(folder); !a.isEmpty() && cache.sizes.contains(a) && !cache.lowerBounds.contains(a);
         a = parentKey(a))
        root = a;
    return root;
}
