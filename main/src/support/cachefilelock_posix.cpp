#include "support/cachefilelockplatform.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "support/cachefilelock.h"

namespace filelock {

qintptr open(const QString& path, int* error)
{
    // Never through a link: the lock file is ours and lies in the working folder.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        // A folder the user may read but not write: a read-only open still locks.
        const int readOnly = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (readOnly < 0) {
            *error = errno;
            return -1;
        }
        return readOnly;
    }
    return fd;
}

Attempt tryLock(qintptr handle, int* error)
{
    for (;;) {
        if (::flock(int(handle), LOCK_EX | LOCK_NB) == 0)
            return Attempt::Locked;
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return Attempt::Busy;
        *error = errno;
        return Attempt::Failed;
    }
}

void close(qintptr handle)
{
    // Closing the last descriptor of the open file lets go of the lock.
    ::close(int(handle));
}

FileStamp stamp(const QString& path)
{
    FileStamp result;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return result;
    result.exists = true;
    result.device = quint64(st.st_dev);
    result.inode = quint64(st.st_ino);
    result.size = qint64(st.st_size);
    result.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    return result;
}

} // namespace filelock
