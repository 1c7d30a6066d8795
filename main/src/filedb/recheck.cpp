#include "recheck.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QVector>

#include "filedb/cacheclaims.h"
#include "filedb/drivecache.h"
#include "filedb/folderscanner.h"
#include "filedb/liverecords.h"
#include "support/drive.h"
#include "support/foregroundwork.h"
#include "support/ioprio.h"

namespace {
// Orders paths so that every folder comes right before the paths inside it:
// as text, with the separator before every other character.
bool beforeInTree(const QString& a, const QString& b)
{
    const int common = std::min(a.size(), b.size());
    for (int i = 0; i < common; ++i) {
        const QChar x = a.at(i);
        const QChar y = b.at(i);
        if (x == y)
            continue;
        if (x == QLatin1Char('/'))
            return true;
        if (y == QLatin1Char('/'))
            return false;
        return x < y;
    }
    return a.size() < b.size();
}

// The trees that lie in no other of them (the first of equal ones), in their
// order: each tree once, its sub-trees walked with it. Sorted first, so a
// start with hundreds of thousands of old trees costs no quadratic search.
QStringList outermostTrees(const QStringList& trees)
{
    std::vector<int> order(size_t(trees.size()));
    for (int i = 0; i < trees.size(); ++i)
        order[size_t(i)] = i;
    std::stable_sort(
        order.begin(), order.end(), [&trees](int a, int b) { return beforeInTree(trees.at(a), trees.at(b)); });
    std::vector<bool> kept(size_t(trees.size()), false);
    const QString* cover = nullptr;
    for (const int i : order) {
        const QString& tree = trees.at(i);
        if (cover && LiveRecords::isWithin(tree, *cover))
            continue;
        cover = &tree;
        kept[size_t(i)] = true;
    }
    QStringList result;
    for (int i = 0; i < trees.size(); ++i) {
        if (kept[size_t(i)])
            result.append(trees.at(i));
    }
    return result;
}

// Records go into the registry this many at a time, or after this long.
constexpr size_t recordBatch = 256;
constexpr qint64 batchMs = 200;
// The user sees the numbers move at this pace, and the count of folders.
constexpr qint64 changedMs = 500;
// Walking threads: a background walk needs no more.
constexpr int walkThreads = 2;
} // namespace

struct Recheck::Impl {
    explicit Impl(Hooks h)
        : hooks(std::move(h))
    {
    }

    Hooks hooks;
    mutable std::mutex mutex;
    std::condition_variable wake;
    QStringList queue;
    QStringList done;
    bool walking = false;
    bool paused = false;
    // The user waits for a listing: the walk holds back until it ends.
    bool heldBack = false;
    int foregroundListener = 0;
    bool stopping = false; // the object goes
    bool stoppedRun = false; // a stop ended the current run
    bool runStarted = false;
    std::atomic_bool stopWalk { false };
    std::atomic<qint64> folders { 0 };
    std::atomic_bool idleSeen { false };
    std::thread thread;

    void run();
    // Walks one tree; false when stopped.
    bool walk(const QString& root);
    void waitWhilePaused();
};

void Recheck::Impl::waitWhilePaused()
{
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [this] { return (!paused && !heldBack) || stopWalk.load() || stopping; });
}

void Recheck::Impl::run()
{
    IoPriority::lowerCurrentThread();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // A listing holds the walk back at its next folder (it is taken up
        // all the same, so that it shows and can be stopped).
        wake.wait(lock, [this] { return stopping || (!queue.isEmpty() && !paused); });
        if (stopping)
            return;
        const QString root = queue.takeFirst();
        const bool first = done.isEmpty() && !runStarted;
        runStarted = true;
        walking = true;
        stopWalk = false;
        lock.unlock();
        if (first && hooks.started)
            hooks.started();
        const bool whole = walk(root);
        lock.lock();
        walking = false;
        if (whole)
            done.append(root);
        if (stopping)
            return;
        if (queue.isEmpty() || stoppedRun) {
            const QStringList trees = done;
            const bool stopped = stoppedRun;
            done.clear();
            queue.clear();
            stoppedRun = false;
            runStarted = false;
            lock.unlock();
            if (hooks.ended)
                hooks.ended(trees, stopped);
            lock.lock();
        }
    }
}

bool Recheck::Impl::walk(const QString& root)
{
    const QChar drive = driveOf(root);
    bool known = false;
    hooks.edit(drive, [&](DriveCache& cache, CacheClaims&) {
        known = cache.sizes.contains(root);
        return false;
    });
    if (!known)
        return true;
    // Not there now (a disk not mounted, say): its records stay as they
    // are, with their age, until it is back or analysed again.
    if (!QFileInfo(root).isDir())
        return true;
    struct Record {
        QString path;
        MeasuredSize total;
        MeasuredSize files;
    };
    std::vector<Record> batch;
    QVector<HistoryFolder> measured;
    QSet<QString> met;
    QVector<QPair<QString, int>> notRead;
    QVector<QPair<QString, QString>> links;
    QElapsedTimer sinceFlush;
    sinceFlush.start();
    QElapsedTimer sinceShown;
    sinceShown.start();
    const auto flush = [&] {
        if (batch.empty())
            return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        hooks.edit(drive, [&](DriveCache& cache, CacheClaims& claims) {
            for (const Record& r : batch)
                LiveRecords::putRecord(cache, r.path, r.total, r.files, now);
            // The parent's record is what the walk corrects last: it and
            // those above are this process's from here on.
            claims.addTree(root);
            claims.addAncestors(root);
            return true;
        });
        batch.clear();
        sinceFlush.restart();
        if (sinceShown.elapsed() >= changedMs) {
            sinceShown.restart();
            if (hooks.changed)
                hooks.changed();
            if (hooks.progress)
                hooks.progress(folders.load());
        }
    };
    ScanSink sink;
    sink.folder = [&](const QString& path, const MeasuredSize& total, const MeasuredSize& files) {
        if (stopWalk.load())
            return;
        met.insert(path);
        if (hooks.confirmed)
            measured.append(HistoryFolder { path, HistoryValues { total.length, total.allocated, total.files } });
        folders.fetch_add(1, std::memory_order_relaxed);
        batch.push_back({ path, total, files });
        if (batch.size() >= recordBatch || sinceFlush.elapsed() >= batchMs)
            flush();
    };
    sink.unreadable = [&](const QString& path, int error) { notRead.append(qMakePair(path, error)); };
    sink.link = [&](const QString& linkPath, const QString& target) { links.append(qMakePair(linkPath, target)); };
    sink.visiting = [this](const QString&) {
        // The walk's own threads: each lowers itself once.
        thread_local bool lowered = false;
        if (!lowered) {
            lowered = true;
            IoPriority::lowerCurrentThread();
        }
        if (IoPriority::currentThreadIsIdle())
            idleSeen = true;
        waitWhilePaused();
    };
    FolderScanner scanner(&stopWalk);
    scanner.setThreadCount(walkThreads);
    scanner.scan(root, sink);
    if (scanner.wasStopped() || stopWalk.load()) {
        // Whole folders measured before the stop keep their records.
        flush();
        if (hooks.changed)
            hooks.changed();
        return false;
    }
    flush();
    if (hooks.confirmed)
        hooks.confirmed(root, std::exchange(measured, {}), QDateTime::currentMSecsSinceEpoch());
    hooks.edit(drive, [&](DriveCache& cache, CacheClaims& claims) {
        LiveRecords::dropUnmet(cache, root, met);
        const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
        for (auto it = cache.unreadable.begin(); it != cache.unreadable.end();) {
            if (it.key() == root || it.key().startsWith(prefix))
                it = cache.unreadable.erase(it);
            else
                ++it;
        }
        for (const auto& u : qAsConst(notRead)) {
            if (cache.sizes.contains(u.first))
                cache.unreadable.insert(u.first, u.second);
        }
        for (const auto& l : qAsConst(links))
            cache.addLink(l.first, l.second);
        claims.addTree(root);
        claims.addAncestors(root);
        return true;
    });
    if (hooks.changed)
        hooks.changed();
    if (hooks.progress)
        hooks.progress(folders.load());
    return true;
}

Recheck::Recheck(Hooks hooks)
    : d(std::make_unique<Impl>(std::move(hooks)))
{
    d->foregroundListener = ForegroundWork::subscribe([d = d.get()](bool busy) {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->heldBack = busy;
        d->wake.notify_all();
    });
    d->thread = std::thread([this] { d->run(); });
}

Recheck::~Recheck()
{
    ForegroundWork::unsubscribe(d->foregroundListener);
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
        d->stopWalk = true;
        d->wake.notify_all();
    }
    d->thread.join();
}

void Recheck::add(const QStringList& trees)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->queue = outermostTrees(d->queue + trees);
    if (!d->walking)
        d->folders = 0;
    d->wake.notify_all();
}

void Recheck::setPaused(bool paused)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->paused = paused;
    d->wake.notify_all();
}

void Recheck::stop()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->queue.clear();
    if (d->walking) {
        d->stoppedRun = true;
        d->stopWalk = true;
    }
    d->wake.notify_all();
}

bool Recheck::isRunning() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->walking || !d->queue.isEmpty();
}

bool Recheck::isPaused() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->paused;
}

bool Recheck::isHeldBack() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->heldBack;
}

qint64 Recheck::foldersDone() const
{
    return d->folders.load();
}

bool Recheck::walkedAtIdle() const
{
    return d->idleSeen.load();
}
