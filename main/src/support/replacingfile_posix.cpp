/*
 * Carries out the file steps of a replacing write with POSIX calls, turning failures into errno
 * codes. A new file is locked with flock as soon as it is created, and the lock lasts as long as
 * its descriptor. removeUnclaimed() tries for the same lock, which is how it tells a running write
 * from an abandoned file.
 */
#include "support/replacingfileplatform.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace replacing {

int createNew(const QString& path, const QString& model, int* error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    claim(fd);
    // A settings file the user made private stays private.
    struct stat old;
    // lstat looks at the name itself, so a link there passes on no permissions. fchmod is not cut
    // by the umask: an old mode of 0600 or 0664 is taken over exactly.
    if (::lstat(QFile::encodeName(model).constData(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);
    return fd;
}

bool writeAll(int fd, const char* data, qint64 size, int* error)
{
    while (size > 0) {
        // write may take fewer bytes than asked: if 4 of 10 are taken, the next round starts at
        // the fifth with 6 left.
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        if (n == 0) {
            *error = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool sync(int fd, int* error)
{
    if (::fsync(fd) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

// EINTR counts as closed: Linux has freed the descriptor by then, and a second close could hit one
// that another thread just opened.
bool close(int fd, int* error)
{
    // Network file systems report late write errors here.
    if (::close(fd) != 0 && errno != EINTR) {
        *error = errno;
        return false;
    }
    return true;
}

bool replace(const QString& from, const QString& to, int* error)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

void remove(const QString& path)
{
    ::unlink(QFile::encodeName(path).constData());
}

void syncFolder(const QString& folder)
{
    // The rename is a change to the folder, so the folder itself is synced, not only the file.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void claim(int fd)
{
    // Held until the descriptor is closed, and let go by the system when the
    // process ends in any way, SIGKILL included.
    ::flock(fd, LOCK_EX | LOCK_NB);
}

bool removeUnclaimed(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting on a pipe of that name; O_NOFOLLOW makes it fail on a
    // link.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat held;
    struct stat named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid()
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Still the same file under that name, and nobody writing it.
        if (::lstat(name.constData(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            removed = ::unlink(name.constData()) == 0;
    }
    ::close(fd);
    return removed;
}

} // namespace replacing
