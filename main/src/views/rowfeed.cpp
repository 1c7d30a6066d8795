#include "rowfeed.h"

#include <algorithm>

#include <QAction>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "support/foregroundwork.h"
#include "support/workertask.h"
#include "views/contextmenu.h"
#include "views/panecontext.h"
#include "views/uieventbus.h"

struct RowFeed::Impl {
    QTreeView* list = nullptr;
    QString Config::*headerSetting = nullptr;
    Hooks hooks;
    PaneContext context;
    std::unique_ptr<ContextMenu> contextMenu;

    // Number of the latest task; rows handed over by older ones stay out.
    int number = 0;
    QFuture<void> future;
    QFutureWatcher<void> watcher;
    // Stops the latest task. A stopped task is not waited for; it ends on
    // its own, and only waitForAll waits for it.
    std::shared_ptr<std::atomic<bool>> stopFlag;
    QList<QFuture<void>> stopped;
    bool sortingSuspended = false;

    void onStart()
    {
        if (context.settings)
            list->header()->restoreState(QByteArray::fromHex((context.settings->*headerSetting).toLatin1()));
        installContextMenu(contextMenu, list, context);
        if (hooks.start)
            hooks.start();
    }

    void onClose()
    {
        if (hooks.close)
            hooks.close();
        if (context.settings)
            context.settings->*headerSetting = QString::fromLatin1(list->header()->saveState().toHex());
    }
};

RowFeed::RowFeed(QTreeView* list, QString Config::*headerSetting, Hooks hooks)
    : d(std::make_unique<Impl>())
{
    d->list = list;
    d->headerSetting = headerSetting;
    d->hooks = std::move(hooks);
    QObject::connect(&d->watcher, &QFutureWatcher<void>::finished, list, [this] {
        // A finish signalled for a future replaced since is not this one's.
        if (!d->future.isFinished())
            return;
        handOverAcquire(d->future);
        if (d->hooks.finished)
            d->hooks.finished();
    });
}

void RowFeed::attach(const PaneContext& context)
{
    d->context = context;
    if (UIEventBus* window = context.bus) {
        QObject::connect(
            window, &UIEventBus::signal_start, d->list, [this] { d->onStart(); }, Qt::DirectConnection);
        QObject::connect(
            window, &UIEventBus::signal_closeWindow, d->list, [this] { d->onClose(); }, Qt::DirectConnection);
    }
}

RowFeed::~RowFeed()
{
    stop();
    waitForAll();
}

int RowFeed::start(std::function<void(const Task&)> work)
{
    stop();
    suspendSorting();
    const int taskNumber = ++d->number;
    auto stopFlag = std::make_shared<std::atomic<bool>>(false);
    d->stopFlag = stopFlag;
    d->future = startTask([work = std::move(work), taskNumber, stopFlag] {
        // The user waits for these rows: background walks hold back.
        const ForegroundWork::Scope userWaits;
        work(Task { taskNumber, *stopFlag, currentTaskToken() });
    });
    d->watcher.setFuture(d->future);
    return taskNumber;
}

void RowFeed::skip()
{
    ++d->number;
}

int RowFeed::number() const
{
    return d->number;
}

bool RowFeed::accept(int number) const
{
    if (number != d->number)
        return false;
    handOverAcquire(d->future);
    return true;
}

void RowFeed::stop()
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

void RowFeed::waitForAll()
{
    for (QFuture<void>& task : d->stopped) {
        task.waitForFinished();
        handOverAcquire(task);
    }
    d->stopped.clear();
    d->future.waitForFinished();
    handOverAcquire(d->future);
}

bool RowFeed::isReceiving() const
{
    return d->sortingSuspended || d->future.isRunning();
}

bool RowFeed::isSortingSuspended() const
{
    return d->sortingSuspended;
}

void RowFeed::suspendSorting()
{
    if (d->sortingSuspended)
        return;
    d->sortingSuspended = true;
    d->list->setSortingEnabled(false);
}

void RowFeed::resumeSorting()
{
    if (!d->sortingSuspended)
        return;
    d->sortingSuspended = false;
    d->list->setSortingEnabled(true);
}

// Switching sorting back on would sort all rows again. The view skips that
// for "no column", so the column is set aside for that moment without
// telling anyone.
void RowFeed::resumeSortingOfSortedRows()
{
    if (!d->sortingSuspended)
        return;
    d->sortingSuspended = false;
    QHeaderView* header = d->list->header();
    const int column = header->sortIndicatorSection();
    const Qt::SortOrder order = header->sortIndicatorOrder();
    {
        const QSignalBlocker quiet(header);
        header->setSortIndicator(-1, order);
    }
    d->list->setSortingEnabled(true);
    {
        const QSignalBlocker quiet(header);
        header->setSortIndicator(column, order);
    }
}

void RowFeed::addNewRows(const QList<QTreeWidgetItem*>& rows)
{
    QList<QTreeWidgetItem*> fresh;
    fresh.reserve(rows.size());
    for (QTreeWidgetItem* row : rows) {
        if (!row->treeWidget())
            fresh.append(row);
    }
    auto* tree = qobject_cast<QTreeWidget*>(d->list);
    if (!fresh.isEmpty() && tree)
        tree->addTopLevelItems(fresh);
}

void RowFeed::onRefresh(std::function<void()> action)
{
    UIEventBus* window = d->context.bus;
    if (!window)
        return;
    if (QAction* refreshAction = window->findChild<QAction*>(QStringLiteral("action")))
        QObject::connect(refreshAction, &QAction::triggered, d->list, std::move(action));
}
