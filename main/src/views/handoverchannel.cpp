#include "handoverchannel.h"

#include <algorithm>
#include <mutex>

#include <QFutureWatcher>
#include <QObject>
#include <QSet>
#include <QTreeWidgetItem>

#include "support/foregroundwork.h"
#include "support/workertask.h"

namespace {
// Whether an item is in nobody's hands but the channel's.
bool isLoose(const QTreeWidgetItem* item)
{
    return !item->parent() && !item->treeWidget();
}
} // namespace

// What outlives the channel in the hand-overs still queued: the items held
// and the number of the latest task. A queued hand-over that arrives after
// the channel has gone finds it closed and leaves its items alone (the
// channel freed them).
struct HandOverState {
    // Standard mutex: the thread sanitizer sees it, unlike QMutex in an
    // uninstrumented Qt.
    mutable std::mutex mutex;
    QSet<QTreeWidgetItem*> held;
    // Receiver's thread only.
    int number = 0;
    bool closed = false;
};

struct HandOverChannel::Impl {
    QObject* receiver = nullptr;
    bool userWaits = false;
    std::shared_ptr<HandOverState> state = std::make_shared<HandOverState>();

    // The latest task and the watcher that tells its end.
    QFuture<void> future;
    QFutureWatcher<void> watcher;
    std::function<void()> finished;
    // Stops the latest task. A stopped task is not waited for; it ends on
    // its own, and only waitForAll waits for it.
    std::shared_ptr<std::atomic<bool>> stopFlag;
    QList<QFuture<void>> stopped;
    // The tasks started with run(), with the watchers that tell their ends.
    struct Side {
        QFuture<void> future;
        std::unique_ptr<QFutureWatcher<void>> watcher;
        // Its end has been told: the watcher can go (not while it tells it).
        bool told = false;
    };
    std::vector<Side> sides;

    void dropEndedSides()
    {
        sides.erase(
            std::remove_if(sides.begin(), sides.end(), [](const Side& side) { return side.told; }), sides.end());
    }

    void startOnPool(std::function<void(const Task&)> work, int number, std::shared_ptr<std::atomic<bool>> stop,
        QFuture<void>& future) const
    {
        if (!userWaits) {
            future = startTask([work = std::move(work), number, stop] {
                work(Task { number, *stop, currentTaskToken() });
            });
            return;
        }
        future = startTask([work = std::move(work), number, stop] {
            // The user waits for what this task makes: background walks hold back.
            const ForegroundWork::Scope userWaits;
            work(Task { number, *stop, currentTaskToken() });
        });
    }
};

HandOverChannel::HandOverChannel(QObject* receiver, bool userWaits)
    : d(std::make_unique<Impl>())
{
    d->receiver = receiver;
    d->userWaits = userWaits;
    QObject::connect(&d->watcher, &QFutureWatcher<void>::finished, receiver, [this] {
        // A watcher given a new task can still deliver the end of the one
        // before (already posted): only the end of the task it watches counts.
        if (!d->future.isFinished())
            return;
        handOverAcquire(d->future);
        if (d->finished)
            d->finished();
    });
}

HandOverChannel::~HandOverChannel()
{
    stop();
    waitForAll();
    std::vector<QTreeWidgetItem*> loose;
    {
        std::lock_guard<std::mutex> lock(d->state->mutex);
        d->state->closed = true;
        for (QTreeWidgetItem* item : qAsConst(d->state->held)) {
            if (isLoose(item))
                loose.push_back(item);
        }
        d->state->held.clear();
    }
    // A loose item takes its own children with it; none of them is held
    // apart from it (a held item is under no parent).
    for (QTreeWidgetItem* item : loose)
        delete item;
}

int HandOverChannel::start(std::function<void(const Task&)> work)
{
    stop();
    const int taskNumber = ++d->state->number;
    auto stopFlag = std::make_shared<std::atomic<bool>>(false);
    d->stopFlag = stopFlag;
    d->startOnPool(std::move(work), taskNumber, stopFlag, d->future);
    d->watcher.setFuture(d->future);
    return taskNumber;
}

QFuture<void> HandOverChannel::run(std::function<void(const Task&)> work, std::function<void()> finished)
{
    d->dropEndedSides();
    Impl::Side side;
    // Never asked to stop: the flag only stands for the task's own.
    d->startOnPool(std::move(work), d->state->number, std::make_shared<std::atomic<bool>>(false), side.future);
    side.watcher = std::make_unique<QFutureWatcher<void>>();
    QFutureWatcher<void>* watcher = side.watcher.get();
    const QFuture<void> future = side.future;
    QObject::connect(watcher, &QFutureWatcher<void>::finished, d->receiver, [this, watcher, future, finished] {
        handOverAcquire(future);
        if (finished)
            finished();
        // Dropped by a later run(): the watcher is telling this now.
        for (Impl::Side& ended : d->sides) {
            if (ended.watcher.get() == watcher)
                ended.told = true;
        }
    });
    watcher->setFuture(side.future);
    d->sides.push_back(std::move(side));
    return future;
}

void HandOverChannel::onFinished(std::function<void()> finished)
{
    d->finished = std::move(finished);
}

void HandOverChannel::skip()
{
    ++d->state->number;
}

int HandOverChannel::number() const
{
    return d->state->number;
}

bool HandOverChannel::accept(int number) const
{
    if (number != d->state->number)
        return false;
    handOverAcquire(d->future);
    return true;
}

void HandOverChannel::stop()
{
    if (d->stopFlag)
        d->stopFlag->store(true);
    d->stopFlag.reset();
    d->stopped.erase(
        std::remove_if(d->stopped.begin(), d->stopped.end(), [](const QFuture<void>& f) { return f.isFinished(); }),
        d->stopped.end());
    if (d->future.isRunning())
        d->stopped.append(d->future);
}

void HandOverChannel::waitForAll()
{
    for (QFuture<void>& task : d->stopped) {
        task.waitForFinished();
        handOverAcquire(task);
    }
    d->stopped.clear();
    d->future.waitForFinished();
    handOverAcquire(d->future);
    for (Impl::Side& side : d->sides) {
        side.future.waitForFinished();
        handOverAcquire(side.future);
    }
    handOverAcquire(this);
}

bool HandOverChannel::isRunning() const
{
    return d->future.isRunning();
}

void HandOverChannel::Task::send(const std::function<void()>& emitSignal) const
{
    handOverEmit(token, emitSignal);
}

void HandOverChannel::send(const std::function<void()>& emitSignal) const
{
    handOverEmit(this, emitSignal);
}

void HandOverChannel::received() const
{
    handOverAcquire(this);
}

void HandOverChannel::hold(QTreeWidgetItem* item)
{
    std::lock_guard<std::mutex> lock(d->state->mutex);
    d->state->held.insert(item);
}

void HandOverChannel::placed(QTreeWidgetItem* item)
{
    std::lock_guard<std::mutex> lock(d->state->mutex);
    d->state->held.remove(item);
}

int HandOverChannel::heldCount() const
{
    std::lock_guard<std::mutex> lock(d->state->mutex);
    return d->state->held.size();
}

void HandOverChannel::handOver(
    const Task& task, QList<QTreeWidgetItem*> rows, std::function<void(const QList<QTreeWidgetItem*>&)> place)
{
    {
        std::lock_guard<std::mutex> lock(d->state->mutex);
        for (QTreeWidgetItem* row : qAsConst(rows))
            d->state->held.insert(row);
    }
    std::shared_ptr<HandOverState> state = d->state;
    const int number = task.number;
    handOverPost(d->receiver, [state, number, rows = std::move(rows), place = std::move(place)] {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // The channel has gone and freed them.
            if (state->closed)
                return;
            for (QTreeWidgetItem* row : rows)
                state->held.remove(row);
        }
        if (number == state->number)
            place(rows);
        // Overtaken, or left out by the pane: nobody else has them.
        for (QTreeWidgetItem* row : rows) {
            if (isLoose(row))
                delete row;
        }
    });
}
