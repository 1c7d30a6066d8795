#include "workertask.h"

#include <QFutureInterface>
#include <QThreadPool>

#if defined(__SANITIZE_THREAD__)
#include <mutex>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

namespace {
char commonToken = 0;
// Held while a worker posts a queued signal; a receiver that takes it after
// the event has arrived is ordered after everything Qt wrote while posting.
std::mutex emitMutex;

void* tokenAddress(const void* token)
{
    return const_cast<void*>(token ? token : static_cast<const void*>(&commonToken));
}
} // namespace
#endif

void handOverRelease([[maybe_unused]] const void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(tokenAddress(token));
#endif
}

void handOverAcquire([[maybe_unused]] const void* token)
{
#if defined(__SANITIZE_THREAD__)
    {
        const std::lock_guard<std::mutex> posted(emitMutex);
    }
    __tsan_acquire(tokenAddress(token));
#endif
}

void handOverEmit(const std::function<void()>& emitSignal)
{
    handOverRelease();
#if defined(__SANITIZE_THREAD__)
    const std::lock_guard<std::mutex> posting(emitMutex);
#endif
    emitSignal();
}

QFuture<void> startTask(std::function<void()> work)
{
    QFutureInterface<void> promise;
    promise.reportStarted();
    const QFuture<void> future = promise.future();
    // The job is complete before the mark, so the task sees all of it.
    std::function<void()> job = [promise, work = std::move(work)]() mutable {
        handOverAcquire();
        work();
        handOverRelease();
        promise.reportFinished();
    };
    handOverRelease();
    QThreadPool::globalInstance()->start(std::move(job));
    return future;
}
