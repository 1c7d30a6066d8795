#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QFuture>
#include <QList>

class QObject;
class QTreeWidgetItem;

// The one way the panes' worker tasks hand what they make (the file list's
// and the link list's rows, the folder tree's items, the treemap's
// pictures) to the GUI thread. A channel belongs to one pane (its
// receiver) and keeps:
// - the task numbers: each task started with start() is the latest, and
//   what an older one hands over is left out (accept);
// - stopping: starting a task asks the one before to stop, without waiting
//   for it (a folder on a hung mount would freeze the window);
// - the items on their way: a task hands items over with handOver() or
//   holds them with hold(); the channel owns them until the pane places
//   them, and frees those never placed, when their task was overtaken or
//   when the pane goes before they arrive;
// - every mark the thread sanitizer needs for these hand-overs (see
//   support/workertask.h): the panes themselves mark nothing.
// GUI thread only, except what a task is given, send(), hold() and handOver().
class HandOverChannel final {
    Q_DISABLE_COPY(HandOverChannel)

public:
    // What a task is given: its number, the flag that asks it to stop, and
    // the token that marks its hand-overs.
    struct Task {
        int number;
        const std::atomic<bool>& stop;
        const void* token;

        // Emits a queued signal that carries what this task made (emitSignal
        // does the emit); the receiver takes it after accept(number).
        void send(const std::function<void()>& emitSignal) const;
    };

    // receiver: the pane; what is handed over arrives on its thread.
    // userWaits: the user waits for what the tasks make (a list's rows), so
    // background walks hold back while they run (ForegroundWork).
    explicit HandOverChannel(QObject* receiver, bool userWaits = false);
    // Stops and waits for every task, then frees every item never placed.
    ~HandOverChannel();

    // Starts work on the pool as the latest task. A task still running is
    // asked to stop and is not waited for. Returns the task's number.
    int start(std::function<void(const Task&)> work);
    // Starts work that no later task overtakes (the folder tree's select,
    // expand and refresh tasks): its hand-overs are always taken. finished
    // runs on the receiver's thread when it has ended, all it wrote seen.
    QFuture<void> run(std::function<void(const Task&)> work, std::function<void()> finished = nullptr);
    // Called on the receiver's thread when the latest task has ended (not
    // one overtaken since), all it wrote seen.
    void onFinished(std::function<void()> finished);

    // Moves past every task started so far without starting one: what they
    // still hand over is left out.
    void skip();
    int number() const;
    // True when what task number hands over is to be taken; its hand-over
    // is then marked as arrived.
    bool accept(int number) const;
    // Asks the latest task to stop, without waiting for it.
    void stop();
    // Waits for every task, stopped ones and those of run() included.
    void waitForAll();
    // True while the latest task runs.
    bool isRunning() const;

    // A task (any thread): emits a queued signal to the receiver (emitSignal
    // does the emit), marked so that the receiver, which starts with
    // received(), sees its arguments and all the task wrote before.
    void send(const std::function<void()>& emitSignal) const;
    // The receiver: what send() handed over has arrived.
    void received() const;

    // Any thread: the channel owns item from now until placed() (or until
    // it is found in a tree or under a parent when the channel goes).
    void hold(QTreeWidgetItem* item);
    // The receiver has put item in its place: the channel lets it go.
    void placed(QTreeWidgetItem* item);
    // The number of items held now (any thread).
    int heldCount() const;

    // A task: hands rows to the receiver's thread, where place(rows) runs if
    // the task is still the latest and takes them. Rows of a task overtaken
    // since, and rows place() left in no tree, are freed there; rows whose
    // hand-over has not arrived when the receiver goes are freed with the
    // channel.
    void handOver(
        const Task& task, QList<QTreeWidgetItem*> rows, std::function<void(const QList<QTreeWidgetItem*>&)> place);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
