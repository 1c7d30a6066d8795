/*
 * Holds a lock through an open handle: acquire opens the lock file, then polls the platform's
 * non-blocking tryLock until it succeeds, fails or time runs out. Each failed path leaves the
 * object unlocked with a reason set.
 */
#include "cachefilelock.h"

#include <cerrno>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include "support/cachefilelockplatform.h"
#include "support/replacingfile.h"

namespace {
// How often a busy lock is tried again: writes take from milliseconds to a
// few seconds, so a short step costs nothing and a waiter follows at once.
constexpr int retryStepMs = 20;
} // namespace

CacheFileLock::CacheFileLock(const QString& folder)
    : m_path(QDir(folder).filePath(lockFileName()))
{
}

CacheFileLock::~CacheFileLock()
{
    release();
}

QString CacheFileLock::lockFileName()
{
    return QStringLiteral(".dirkeep-cache.lock");
}

bool CacheFileLock::acquire(int timeoutMs, const std::function<void()>& waiting)
{
    // A lock already held is given up first, so a second call may lose it to another process.
    release();
    m_reason.clear();
    int error = 0;
    m_handle = filelock::open(m_path, &error);
    if (m_handle == invalidHandle) {
        m_reason = fileErrorText(error);
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    bool told = false;
    for (;;) {
        switch (filelock::tryLock(m_handle, &error)) {
        case filelock::Attempt::Locked:
            return true;
        case filelock::Attempt::Failed:
            release();
            m_reason = fileErrorText(error);
            return false;
        case filelock::Attempt::Busy:
            break;
        }
        // Checked after an attempt, so a timeout of 0 still tries once. With 50 ms, tries fall at
        // about 0, 20, 40 and 60 ms, and the last one gives up.
        if (deadline.hasExpired()) {
            release();
            // Whole seconds only: 2500 ms reads as 2.
            m_reason = QCoreApplication::translate("CacheFileLock", "%1 秒待っても別のプロセスが書き込み中のままです")
                           .arg(timeoutMs / 1000);
            return false;
        }
        if (!told && waiting) {
            told = true;
            waiting();
        }
        QThread::msleep(retryStepMs);
    }
}

void CacheFileLock::release()
{
    if (m_handle == invalidHandle)
        return;
    filelock::close(m_handle);
    m_handle = invalidHandle;
}

FileStamp fileStamp(const QString& path)
{
    return filelock::stamp(path);
}
