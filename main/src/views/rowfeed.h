#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QFuture>
#include <QList>
#include <QString>

#include "app/config.h"
#include "views/handoverchannel.h"

class ContextMenu;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
struct PaneContext;

// What the two lists of the right pane share: their start and close with the
// window (column layout, context menu), and the rows their worker tasks
// build, which come through the list's HandOverChannel. Each task has a
// number; its rows reach the GUI thread in batches and are taken only while
// that number is the latest, so rows of a task the list has moved past stay
// out. The list's sorting is off while rows come in and goes back on after
// the last, without sorting again rows that came in order. GUI thread only,
// except what a task is handed.
class RowFeed final {
    Q_DISABLE_COPY(RowFeed)

public:
    // What a task is given: its number, the flag that asks it to stop, and
    // send() for its hand-overs.
    using Task = HandOverChannel::Task;
    // The list's own parts of the window's start and close, and what it does
    // when its latest task has ended (all on the GUI thread).
    struct Hooks {
        std::function<void()> start;
        std::function<void()> close;
        std::function<void()> finished;
    };

    // list keeps its column layout in the settings value headerSetting.
    RowFeed(QTreeView* list, QString Config::*headerSetting, Hooks hooks);
    // Waits for every task still running; rows still on their way are freed.
    ~RowFeed();

    // The channel the rows come through (a task hands rows over with it).
    HandOverChannel& channel() const;

    // Takes what the window hands its panes: the list starts and closes with
    // the window from then on.
    void attach(const PaneContext& context);

    // Starts work on the pool as the latest task, sorting suspended. A task
    // still running is asked to stop and is not waited for: a folder on a
    // hung mount would freeze the window. Returns the task's number.
    int start(std::function<void(const Task&)> work);
    // Moves past every task started so far without starting one: the rows
    // they still hand over are left out.
    void skip();
    int number() const;
    // True when rows handed over by task number are to be taken; their
    // hand-over is then marked as arrived.
    bool accept(int number) const;
    // Asks the running task to stop, without waiting for it.
    void stop();
    // Waits for every task, stopped ones included.
    void waitForAll();
    // True while rows are on their way: the latest task runs, or its rows
    // are not all in place yet (sorting still suspended).
    bool isReceiving() const;

    bool isSortingSuspended() const;
    void suspendSorting();
    // Sorting back on, which sorts the list.
    void resumeSorting();
    // Sorting back on without a sort: the rows are in the list's order.
    void resumeSortingOfSortedRows();

    // Adds those of rows that are in no list yet, in their order (a list
    // of tree items).
    void addNewRows(const QList<QTreeWidgetItem*>& rows);
    // Calls action when "最新の情報に更新" is chosen.
    void onRefresh(std::function<void()> action);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
