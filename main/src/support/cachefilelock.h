#pragma once

#include <functional>

#include <QString>
#include <QtGlobal>

// One writer at a time for the cache files of a working folder, across
// processes: an exclusive lock on a lock file beside them (flock on POSIX,
// LockFileEx on Windows). Every cache write re-reads the file under it, so
// two programs on one working folder never write over each other's records.
// The lock goes with the object, on every path; the lock file stays (a lock
// file removed while another process waits for it would split the lock).
class CacheFileLock final {
    Q_DISABLE_COPY(CacheFileLock)

public:
    // The lock file of the folder's cache files.
    explicit CacheFileLock(const QString& folder);
    ~CacheFileLock();

    // Takes the lock, waiting at most timeoutMs for another holder to let go.
    // waiting, when given, is called once if the lock is held elsewhere, before
    // the wait. False when the time ran out or the lock file cannot be opened;
    // failureReason() then says why.
    bool acquire(int timeoutMs, const std::function<void()>& waiting = {});
    void release();
    bool isLocked() const { return m_handle != invalidHandle; }
    QString failureReason() const { return m_reason; }
    QString path() const { return m_path; }

    // ".dirkeep-cache.lock": hidden, and not a "*.cache" name, so the cache
    // load never takes it for a cache file.
    static QString lockFileName();

private:
    static constexpr qintptr invalidHandle = -1;
    QString m_path;
    qintptr m_handle = invalidHandle;
    QString m_reason;
};

// What tells one version of a file from the next: the same file replaced by
// a rename of another (as every cache write does) has another stamp.
struct FileStamp {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    bool operator==(const FileStamp& other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size
            && modifiedNs == other.modifiedNs;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The stamp of the file at path as it stands now (not following a link in
// its place); exists is false when there is none.
FileStamp fileStamp(const QString& path);
