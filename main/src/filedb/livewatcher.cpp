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

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QVector>

#include "filedb/cacheclaims.h"
#include "filedb/drivecache.h"
#include "filedb/folderscanner.h"
#include "filedb/liverecords.h"
#include "support/dirreader.h"
#include "support/drive.h"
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

QString childPath(const QString& folder, const QByteArray& name)
{
    const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return base + fromNativeBytes(name);
}

int depthOf(const QString& path)
{
    return path.count(QLatin1Char('/'));
}

bool isLocalRecord(const QString& path)
{
    return QDir::isAbsolutePath(path) && driveOf(path) == driveOf(QDir::rootPath());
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
        bool files = false;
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
        p.due = Clock::now() + std::chrono::milliseconds(gatherMs);
        return p;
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
    bool reread(const QString& folder);
    void sendRecheck(const QStringList& trees);
};

void LiveWatcher::Impl::readLoop()
{
    std::vector<FolderEvent> events;
    for (;;) {
        events.clear();
        if (!notifier.wait(&events))
            return;
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return;
        for (const FolderEvent& e : events)
            take(e);
        wake.notify_all();
    }
}

// Under the mutex: one event into the folders to read again.
void LiveWatcher::Impl::take(const FolderEvent& e)
{
    using Kind = FolderEvent::Kind;
    if (e.kind == Kind::Overflow) {
        overflow = true;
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
    case Kind::FileChanged:
        pend(folder).files = true;
        break;
    case Kind::FolderAdded: {
        const auto from = e.cookie != 0 ? movedFrom.find(e.cookie) : movedFrom.end();
        if (from != movedFrom.end()) {
            const QString old = from.value();
            movedFrom.erase(from);
            const auto oldParent = pending.find(parentKey(old));
            if (oldParent != pending.end())
                oldParent->removed.remove(toNativeBytes(old.mid(old.lastIndexOf(QLatin1Char('/')) + 1)));
            moves.append(qMakePair(old, childPath(folder, e.name)));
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
                pend(folder).files = true;
            busy = false;
            continue;
        }
        const auto now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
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
        if (next == Clock::time_point::max())
            wake.wait(lock);
        else
            wake.wait_until(lock, next);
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
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (watchOf.contains(folder))
            return true;
        if (watchOf.size() >= budgetLocked()) {
            rebalanceWanted = true;
            wake.notify_all();
            return false;
        }
    }
    const QByteArray native = toNativeBytes(folder);
    // Changes made on another machine send nothing: such a folder is not live.
    if (FolderNotifier::isRemote(native))
        return false;
    int error = 0;
    const int w = notifier.add(native, &error);
    if (w < 0) {
        *refused = error == ENOSPC || error == ENOMEM;
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    const auto other = pathOf.constFind(w);
    // The same folder reached by a second path (a bind mount): one path keeps it.
    if (other != pathOf.cend() && other.value() != folder)
        return false;
    pathOf.insert(w, folder);
    watchOf.insert(folder, w);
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
    }
    for (int w : dropped)
        notifier.remove(w);
}

// A watch follows its folder where it moves: only the paths change.
void LiveWatcher::Impl::rewatchTree(const QString& from, const QString& to)
{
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
    for (const QString& folder : qAsConst(met)) {
        if (folder == path)
            continue;
        if (watch(folder, &refused))
            late.append(folder);
        else if (refused)
            break;
    }
    if (refused) {
        // The system's limit is reached: the tree is not live beyond this.
        qCInfo(lcFileDB) << "watch refused below" << path;
    }
    if (!late.isEmpty()) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const QString& folder : qAsConst(late))
            pend(folder).files = true;
        wake.notify_all();
    }
    return true;
}

// A folder's own files read again; its sub-folders with no record are measured.
bool LiveWatcher::Impl::reread(const QString& folder)
{
    MeasuredSize files;
    QStringList subFolders;
    bool severalNames = false;
    if (DirReader::isAvailable()) {
        DirReader::Identity id;
        const int handle = DirReader::openPath(toNativeBytes(folder), &id);
        if (handle < 0)
            return false;
        DirListing found;
        std::vector<char> buffer;
        const bool ok = DirReader::read(handle, &found, &buffer);
        DirReader::close(handle);
        // Gone or renamed while read: its parent's events say what became of it.
        if (!ok)
            return false;
        severalNames = !found.linkedFiles.empty();
        files = found.files + found.uniqueLinked();
        for (const QByteArray& name : found.subDirs)
            subFolders.append(childPath(folder, name));
    } else {
        FolderListing listing;
        if (!FolderScanner::readFolder(folder, &listing))
            return false;
        files = listing.files;
        subFolders = listing.subFolders;
    }
    QStringList unmeasured;
    QString tree;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool changed = edit(folder, [&](DriveCache& cache, CacheClaims& claims) {
        if (!cache.sizes.contains(folder))
            return false;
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
            return false;
        }
        if (!LiveRecords::setOwnFiles(cache, folder, files, subFolders, now))
            return false;
        claims.records.insert(folder);
        claims.addAncestors(folder);
        return true;
    });
    if (!tree.isEmpty())
        sendRecheck(QStringList { tree });
    bool more = false;
    for (const QString& sub : qAsConst(unmeasured))
        more = measure(sub) || more;
    return changed || more;
}

void LiveWatcher::Impl::apply(const QVector<QPair<QString, QString>>& moved, QVector<QPair<QString, Pending>> due)
{
    bool changed = false;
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
        if (p.files || p.gone)
            changed = reread(folder) || changed;
    }
    if (changed && hooks.changed)
        hooks.changed();
}

void LiveWatcher::Impl::setUp(const QHash<QChar, DriveCache>& caches)
{
    qint64 budget = 0;
    QStringList recentNow;
    {
        std::lock_guard<std::mutex> lock(mutex);
        budget = budgetLocked();
        recentNow = recent;
    }
    struct Candidate {
        int rank;
        int depth;
        QString path;
    };
    std::vector<Candidate> candidates;
    for (auto drive = caches.cbegin(); drive != caches.cend(); ++drive) {
        for (auto it = drive->sizes.cbegin(); it != drive->sizes.cend(); ++it) {
            if (!isLocalRecord(it.key()))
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
            candidates.push_back({ rank, depthOf(it.key()), it.key() });
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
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
    }
    for (int w : dropped)
        notifier.remove(w);
    QStringList refusedIn;
    // A set-up done again watches folders that went unwatched for a while:
    // each has its own files read again once watched.
    bool again = false;
    QSet<QString> watchedBefore;
    {
        std::lock_guard<std::mutex> lock(mutex);
        again = !watchOf.isEmpty();
        if (again) {
            for (auto it = watchOf.cbegin(); it != watchOf.cend(); ++it)
                watchedBefore.insert(it.key());
        }
    }
    QStringList late;
    for (size_t i = 0; i < take; ++i) {
        if (stopWalks.load())
            return;
        bool refused = false;
        const bool watched = watch(candidates[i].path, &refused);
        if (watched && again && !watchedBefore.contains(candidates[i].path))
            late.append(candidates[i].path);
        if (!watched && refused) {
            // The system's limit is reached (other programs hold watches
            // too): what is left is not live; its trees are walked once.
            for (size_t j = i; j < take; ++j) {
                const QString& path = candidates[j].path;
                refusedIn.append(LiveWatcher::treeRoot(caches.value(driveOf(path)), path));
            }
            break;
        }
    }
    QStringList trees;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const QString& folder : qAsConst(late))
            pend(folder).files = true;
        if (!late.isEmpty())
            wake.notify_all();
        for (const QString& tree : qAsConst(refusedIn)) {
            if (!refusedTrees.contains(tree)) {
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
    d->reader = std::thread([this] { d->readLoop(); });
    d->worker = std::thread([this] { d->workLoop(); });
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
    d->paused = paused;
    d->wake.notify_all();
}

bool LiveWatcher::isLive(const QString& folder) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->watchOf.contains(folder);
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
