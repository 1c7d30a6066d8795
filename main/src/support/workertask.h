#pragma once

#include <functional>

#include <QFuture>

class QObject;

// Worker tasks on the thread pools, and the marks of the hand-overs between
// them and the GUI thread.
//
// Qt hands task starts, queued signals and finished futures over through its
// own locks. In a build with the thread sanitizer against a Qt built without
// it, those locks are invisible, so every hand-over is marked here: a
// release where data leaves a thread, an acquire where it arrives, both with
// the same token. A token names one task (its future) or one receiver (the
// pane that takes the rows), never all of them, so the marks order only what
// really passes between the two sides. Outside such a build the marks
// compile to nothing.

// Marks data as handed over from this thread under the token.
void handOverRelease(const void* token);
// Marks data handed over by handOverRelease with the same token as arrived.
void handOverAcquire(const void* token);

// The token of a task started by startTask: the same for every copy of its
// future, and the one the task marks its own hand-overs with.
const void* handOverToken(const QFuture<void>& future);
inline void handOverAcquire(const QFuture<void>& future)
{
    handOverAcquire(handOverToken(future));
}
// Inside a task started by startTask or startLongTask: that task's token
// (null on any other thread).
const void* currentTaskToken();

// Emits a queued signal from a worker (emitSignal does the emit) so that
// the receiver, which starts with handOverAcquire(token), sees the signal's
// arguments as handed over too: Qt copies them after any earlier mark.
void handOverEmit(const void* token, const std::function<void()>& emitSignal);
// Queues work to run on the receiver's thread (a queued call), marked as a
// hand-over: what this thread wrote before, the queued call itself included,
// is seen there, and so is the call's end where it is destroyed.
void handOverPost(QObject* receiver, std::function<void()> work);

// Runs work on the global thread pool, like QtConcurrent::run, and gives its
// future for a QFutureWatcher. Everything captured by work is handed over
// before the task reads it, and everything it wrote before it counts as
// finished. As with QtConcurrent::run, waiting on a future whose task has not
// started yet runs the task on the waiting thread instead of waiting behind
// whatever keeps the pool busy.
QFuture<void> startTask(std::function<void()> work);
// The same for long work (the folder-size analysis): it runs on a pool of its
// own, so it never holds a thread the views' short tasks are waiting for.
QFuture<void> startLongTask(std::function<void()> work);
