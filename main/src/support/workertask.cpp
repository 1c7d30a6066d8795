#include "workertask.h"

#include <QFutureInterface>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#if defined(__SANITIZE_THREAD__)
#include <array>
#include <functional>
#include <mutex>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

namespace {
// Held while a worker posts a queued signal; a receiver that takes it after
// the event has arrived is ordered after everything Qt wrote while posting.
// One lock per token (spread over a few), so unrelated hand-overs stay apart.
std::array<std::recursive_mutex, 64> emitMutexes;

std::recursive_mutex& emitMutex(const void* token)
{
    return emitMutexes[std::hash<const void*>()(token) % emitMutexes.size()];
}
} // namespace
#endif

namespace {

thread_local const void* runningTaskToken = nullptr;

// The pool of the long tasks; made on first use, waited for at exit.
QThreadPool& longTaskPool()
{
    static QThreadPool pool;
    return pool;
}

// A task the pool runs, or the thread that waits for its future when the
// pool has not started it yet.
class TaskRunnable final : public QRunnable {
public:
    TaskRunnable(QFutureInterface<void> promise, std::function<void()> work)
        : m_promise(std::move(promise))
        , m_work(std::move(work))
    {
    }

    void run() override
    {
        const void* token = m_promise.mutex();
        const void* outer = runningTaskToken;
        runningTaskToken = token;
        handOverAcquire(token);
        m_work();
        handOverRelease(token);
        runningTaskToken = outer;
        m_promise.reportFinished();
    }

private:
    QFutureInterface<void> m_promise;
    std::function<void()> m_work;
};

QFuture<void> startOn(QThreadPool& pool, std::function<void()> work)
{
    QFutureInterface<void> promise;
    promise.setThreadPool(&pool);
    promise.reportStarted();
    const QFuture<void> future = promise.future();
    auto* task = new TaskRunnable(promise, std::move(work));
    promise.setRunnable(task);
    // The task is complete before the mark, so it sees all of it.
    handOverRelease(promise.mutex());
    pool.start(task);
    return future;
}

} // namespace

void handOverRelease([[maybe_unused]] const void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(token));
#endif
}

void handOverAcquire([[maybe_unused]] const void* token)
{
#if defined(__SANITIZE_THREAD__)
    {
        const std::lock_guard<std::recursive_mutex> posted(emitMutex(token));
    }
    __tsan_acquire(const_cast<void*>(token));
#endif
}

const void* handOverToken(const QFuture<void>& future)
{
    // A QFuture<void> is its shared future interface and nothing else, and
    // every copy of it answers the same mutex: the task's own address.
    static_assert(sizeof(QFuture<void>) == sizeof(QFutureInterfaceBase), "QFuture<void> holds only its interface");
    return reinterpret_cast<const QFutureInterfaceBase*>(&future)->mutex();
}

const void* currentTaskToken()
{
    return runningTaskToken;
}

void handOverEmit(const void* token, const std::function<void()>& emitSignal)
{
    handOverRelease(token);
#if defined(__SANITIZE_THREAD__)
    const std::lock_guard<std::recursive_mutex> posting(emitMutex(token));
#endif
    emitSignal();
}

namespace {
// The one token of posted calls: the call's own members cannot carry it, as
// reading them is what needs the hand-over.
const char postedCalls = 0;

// A call posted to another thread. Its work arrives there when it runs, and
// also when it is dropped unrun (its receiver went first).
struct PostedCall {
    explicit PostedCall(std::function<void()> work)
        : work(std::move(work))
    {
    }
    PostedCall(PostedCall&&) = default;
    ~PostedCall() { handOverAcquire(&postedCalls); }

    std::function<void()> work;
};
} // namespace

void handOverPost(QObject* receiver, std::function<void()> work)
{
    handOverEmit(&postedCalls, [&] {
        QMetaObject::invokeMethod(
            receiver,
            [call = PostedCall(std::move(work))] {
                handOverAcquire(&postedCalls);
                call.work();
            },
            Qt::QueuedConnection);
    });
}

QFuture<void> startTask(std::function<void()> work)
{
    return startOn(*QThreadPool::globalInstance(), std::move(work));
}

QFuture<void> startLongTask(std::function<void()> work)
{
    return startOn(longTaskPool(), std::move(work));
}
