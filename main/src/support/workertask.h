#pragma once

#include <functional>

#include <QFuture>

// Worker tasks on the global thread pool, and the marks of the hand-overs
// between them and the GUI thread.
//
// Qt hands task starts, queued signals and finished futures over through its
// own locks. In a build with the thread sanitizer against a Qt built without
// it, those locks are invisible, so every hand-over is marked here: a
// release where data leaves a thread, an acquire where it arrives. Outside
// such a build the marks compile to nothing.

// Marks data as handed over from this thread (token: any address shared by
// both sides; null is one common mark).
void handOverRelease(const void* token = nullptr);
// Marks data handed over by handOverRelease with the same token as arrived.
void handOverAcquire(const void* token = nullptr);

// Emits a queued signal from a worker (emitSignal does the emit) so that
// the receiver, which starts with handOverAcquire, sees the signal's
// arguments as handed over too: Qt copies them after any earlier mark.
void handOverEmit(const std::function<void()>& emitSignal);

// Runs work on the global thread pool, like QtConcurrent::run, and gives its
// future for a QFutureWatcher. Everything captured by work is handed over
// before the task reads it, and everything it wrote before it counts as
// finished.
QFuture<void> startTask(std::function<void()> work);
