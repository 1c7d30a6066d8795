/*
 * Ties a list to the window's start and close and to a channel of numbered worker tasks. start()
 * turns sorting off and hands the work to the channel; the list then checks accept() for the rows
 * that arrive, adds them with addNewRows() and calls one of the two resume methods. Sorting stays
 * off until one of these is called, and isReceiving() stays true just as long, even if the task
 * has ended.
 */
#include "rowfeed.h"

#include <algorithm>

#include <QAction>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "views/contextmenu.h"
#include "views/handoverchannel.h"
#include "views/panecontext.h"
#include "views/uieventbus.h"

struct RowFeed::Impl {
    QTreeView* list = nullptr;
    QString Config::*headerSetting = nullptr;
    Hooks hooks;
    PaneContext context;
    std::unique_ptr<ContextMenu> contextMenu;

    // The tasks, their numbers and the rows they hand over.
    std::unique_ptr<HandOverChannel> channel;
    bool sortingSuspended = false;

    // The saved columns are restored before the list's own start hook, which therefore already
    // sees the final layout.
    void onStart()
    {
        if (context.settings)
            list->header()->restoreState(QByteArray::fromHex((context.settings->*headerSetting).toLatin1()));
        installContextMenu(contextMenu, list, context);
        if (hooks.start)
            hooks.start();
    }

    // The hook runs before the header is saved, so column changes it makes are kept. The state is
    // binary and is stored as hex digits to fit a text setting.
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
    d->channel = std::make_unique<HandOverChannel>(list, true);
    d->channel->onFinished([this] {
        if (d->hooks.finished)
            d->hooks.finished();
    });
}

void RowFeed::attach(const PaneContext& context)
{
    d->context = context;
    if (UIEventBus* window = context.bus) {
        // A direct connection runs the handler inside the emit, so on close the layout is in the
        // settings before the emitter continues. The list is the connection's context, so the
        // connection ends with the list.
        QObject::connect(
            window, &UIEventBus::signal_start, d->list, [this] { d->onStart(); }, Qt::DirectConnection);
        QObject::connect(
            window, &UIEventBus::signal_closeWindow, d->list, [this] { d->onClose(); }, Qt::DirectConnection);
    }
}

RowFeed::~RowFeed()
{
    // The channel goes first, while the rest of Impl is still whole: its finished callback reads
    // the hooks.
    d->channel.reset();
}

HandOverChannel& RowFeed::channel() const
{
    return *d->channel;
}

int RowFeed::start(std::function<void(const Task&)> work)
{
    // Sorting goes off before the task exists, so no batch can reach a list that still sorts.
    suspendSorting();
    return d->channel->start(std::move(work));
}

void RowFeed::skip()
{
    d->channel->skip();
}

int RowFeed::number() const
{
    return d->channel->number();
}

bool RowFeed::accept(int number) const
{
    return d->channel->accept(number);
}

void RowFeed::stop()
{
    d->channel->stop();
}

void RowFeed::waitForAll()
{
    d->channel->waitForAll();
}

bool RowFeed::isReceiving() const
{
    return d->sortingSuspended || d->channel->isRunning();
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
    // With column 2 shown, the indicator goes from 2 to -1, sorting is enabled, and it returns to
    // 2.
    const int column = header->sortIndicatorSection();
    const Qt::SortOrder order = header->sortIndicatorOrder();
    {
        const QSignalBlocker quiet(header);
        header->setSortIndicator(-1, order);
    }
    d->list->setSortingEnabled(true);
    {
        // Sorting is on again here, so an audible change of the indicator would make the view sort
        // after all.
        const QSignalBlocker quiet(header);
        header->setSortIndicator(column, order);
    }
}

void RowFeed::addNewRows(const QList<QTreeWidgetItem*>& rows)
{
    QList<QTreeWidgetItem*> fresh;
    fresh.reserve(rows.size());
    // A row already in a tree is passed over, so a batch may mix known and new rows. The new ones
    // go in with a single call, not one insertion for each row.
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
    // Needs attach() to have run: without a bus nothing is connected, and action is dropped.
    UIEventBus* window = d->context.bus;
    if (!window)
        return;
    if (QAction* refreshAction = window->findChild<QAction*>(QStringLiteral("action")))
        QObject::connect(refreshAction, &QAction::triggered, d->list, std::move(action));
}
