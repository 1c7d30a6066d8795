/*
 * Connects the folder watcher and the background re-check to the same record hooks and decides
 * when each may work. After loading, the records go to the watcher, and trees not confirmed
 * recently go to the re-check, found either at once or by a worker that posts its result back. An
 * analysis pauses both parts; its end hands over fresh records before they resume. The watcher
 * passes trees to the re-check through a plain pointer, so the re-check is made first and
 * destroyed last.
 */
#include "livetotals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFuture>
#include <QLocale>
#include <QObject>

#include "filedb/drivecache.h"
#include "filedb/livewatcher.h"
#include "filedb/recheck.h"
#include "support/drive.h"
#include "support/report.h"
#include "support/workertask.h"

namespace {
constexpr qint64 hourMs = 60 * 60 * 1000;
constexpr int progressShowMs = 3000;
// Up to this many records the old trees are looked for at once on the GUI
// thread; a bigger cache (a million records take seconds) is searched on a
// worker, so that the window stays responsive after the load.
int inlineSearchLimit = 20000;

// Works only on the records it is given, so loaded() can call it directly or on a worker.
QStringList staleTreesOf(const QHash<QChar, DriveCache>& records, double hours, qint64 now)
{
    QStringList stale;
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        stale += LiveTotals::staleTrees(it.value(), hours, now);
    return stale;
}
} // namespace

struct LiveTotals::Impl {
    Hooks hooks;
    Settings settings;
    std::unique_ptr<Recheck> recheck;
    std::unique_ptr<LiveWatcher> watcher;
    // The search for old trees on a worker, and the receiver of what it
    // found (GUI thread). A stop before it ends drops what it finds: the
    // search's number is then no longer the latest.
    QFuture<void> search;
    QObject searchReceiver;
    // Raised by each worker search and by stopRecheck(); a result carrying an older number is
    // ignored.
    int searchNumber = 0;
    bool searching = false;

    void watchAll() { watcher->watchRecords(hooks.records()); }
};

LiveTotals::LiveTotals(Hooks hooks, const Settings& settings)
    : d(std::make_unique<Impl>())
{
    d->hooks = std::move(hooks);
    d->settings = settings;
    Recheck::Hooks r;
    r.edit = d->hooks.edit;
    r.changed = d->hooks.changed;
    r.progress = [](qint64 folders) {
        reportInfo(
            QCoreApplication::translate("FileDB", "サイズを確認中… %1 フォルダ").arg(QLocale().toString(folders)),
            progressShowMs);
    };
    // Optional hooks are tested when called, since calling an empty std::function throws.
    r.started = [this] {
        if (d->hooks.recheckStarted)
            d->hooks.recheckStarted();
    };
    r.ended = [this](const QStringList& trees, bool stopped) {
        if (d->hooks.recheckEnded)
            d->hooks.recheckEnded(trees, stopped);
    };
    r.confirmed = [this](const QString& tree, const QVector<HistoryFolder>& folders, qint64 timeMs) {
        if (d->hooks.treeConfirmed)
            d->hooks.treeConfirmed(tree, folders, timeMs);
    };
    d->recheck = std::make_unique<Recheck>(r);
    LiveWatcher::Hooks w;
    w.edit = d->hooks.edit;
    w.changed = d->hooks.changed;
    Recheck* recheck = d->recheck.get();
    w.recheck = [recheck](const QStringList& trees) { recheck->add(trees); };
    d->watcher = std::make_unique<LiveWatcher>(w);
    d->watcher->setBudgetCap(settings.watchBudget);
}

LiveTotals::~LiveTotals()
{
    // The worker's task holds a plain pointer to Impl and posts to its receiver, so it must end
    // before anything there is destroyed.
    waitForSearch();
    // The watcher hands trees to the re-check: it goes first.
    d->watcher.reset();
    d->recheck.reset();
}

void LiveTotals::loaded()
{
    const QHash<QChar, DriveCache> records = d->hooks.records();
    // Comes before the hours test: a negative recheckHours turns off the re-check after loading,
    // not the watches.
    d->watcher->watchRecords(records);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const double hours = d->settings.recheckHours;
    if (hours < 0)
        return;
    qint64 count = 0;
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        count += it.value().sizes.size();
    if (count <= inlineSearchLimit) {
        const QStringList stale = staleTreesOf(records, hours, now);
        if (!stale.isEmpty())
            d->recheck->add(stale);
        return;
    }
    const int number = ++d->searchNumber;
    d->searching = true;
    Impl* impl = d.get();
    d->search = startTask([impl, records, hours, now, number] {
        const QStringList stale = staleTreesOf(records, hours, now);
        handOverPost(&impl->searchReceiver, [impl, stale, number] {
            if (number != impl->searchNumber)
                return;
            // Cleared in the same event that adds the trees, so isRechecking() shows no gap to the
            // GUI thread between search and re-check.
            impl->searching = false;
            if (!stale.isEmpty())
                impl->recheck->add(stale);
        });
    });
}

void LiveTotals::waitForSearch()
{
    d->search.waitForFinished();
    handOverAcquire(d->search);
}

void LiveTotals::setInlineSearchLimit(int records)
{
    inlineSearchLimit = records;
}

void LiveTotals::analysisStarted()
{
    d->watcher->setPaused(true);
    d->recheck->setPaused(true);
}

void LiveTotals::analysisEnded(const QString& folder)
{
    // Noted before the records are handed over, so that the set-up ranks this folder first when
    // the budget is short.
    if (!folder.isEmpty())
        d->watcher->noteRecent(folder);
    d->watchAll();
    d->watcher->setPaused(false);
    d->recheck->setPaused(false);
}

void LiveTotals::recordsMerged()
{
    d->watchAll();
}

void LiveTotals::noteShown(const QString& path)
{
    d->watcher->noteRecent(path);
}

bool LiveTotals::isLive(const QString& folder) const
{
    return d->watcher->isLive(folder);
}

bool LiveTotals::isRechecking() const
{
    return d->searching || d->recheck->isRunning();
}

void LiveTotals::stopRecheck()
{
    // The worker is not interrupted; the new number makes its posted result be dropped.
    ++d->searchNumber;
    d->searching = false;
    d->recheck->stop();
}

const LiveTotals::Settings& LiveTotals::settings() const
{
    return d->settings;
}

LiveWatcher& LiveTotals::watcher()
{
    return *d->watcher;
}

Recheck& LiveTotals::recheck()
{
    return *d->recheck;
}

QStringList LiveTotals::analysedTrees(const DriveCache& cache)
{
    QStringList trees;
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
        // A whole record is a top one when its parent is unrecorded or only a lower bound. With
        // /home a lower bound and /home/a and /home/a/b whole, only /home/a is listed.
        if (cache.lowerBounds.contains(it.key()))
            continue;
        const QString parent = parentKey(it.key());
        if (parent.isEmpty() || !cache.sizes.contains(parent) || cache.lowerBounds.contains(parent))
            trees.append(it.key());
    }
    // QHash has no fixed order; sorting makes the result repeatable.
    trees.sort();
    return trees;
}

QStringList LiveTotals::staleTrees(const DriveCache& cache, double hours, qint64 now)
{
    // Without this, a negative age would make nearly every tree count as old.
    if (hours < 0)
        return QStringList();
    const qint64 age = qint64(hours * double(hourMs));
    QStringList stale;
    for (const QString& tree : analysedTrees(cache)) {
        // Records of other systems' drives name nothing here.
        if (!QDir::isAbsolutePath(tree) || driveOf(tree) != driveOf(QDir::rootPath()))
            continue;
        const qint64 confirmed = cache.sizes.value(tree).confirmed;
        // Zero hours needs its own test, as a tree confirmed in this very millisecond is not older
        // than 0. With 1 hour the age is 3,600,000 ms, and a tree exactly that old is still left
        // out.
        if (hours == 0 || confirmed <= 0 || now - confirmed > age)
            stale.append(tree);
    }
    return stale;
}
