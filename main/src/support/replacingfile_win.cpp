/*
 * Carries out the same file steps with the Windows C runtime and, for renaming and deleting, the
 * Win32 API. Runtime calls leave their code in errno, while a failed rename reports through
 * GetLastError() and is translated by errnoOf(). No lock is taken, since the open descriptor
 * itself keeps the file from being deleted.
 */
#include "support/replacingfileplatform.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <QDir>

namespace replacing {

namespace {
// Several codes share one errno value: a target held open by another program gives
// ERROR_SHARING_VIOLATION, so EACCES, and is shown as missing permission.
int errnoOf(DWORD code)
{
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    default:
        return EIO;
    }
}
} // namespace

int createNew(const QString& path, const QString&, int* error)
{
    // _O_BINARY keeps "\n" from becoming "\r\n" on the disk, and _O_NOINHERIT keeps child
    // processes from holding the file open.
    const int fd = ::_wopen(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
        _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        *error = errno;
    return fd;
}

bool writeAll(int fd, const char* data, qint64 size, int* error)
{
    while (size > 0) {
        // _write returns an int, so a block is cut to at most 1 GiB: 2.5 GiB goes out as 1, 1 and
        // 0.5.
        const unsigned int chunk = unsigned(size > (1 << 30) ? (1 << 30) : size);
        const int n = ::_write(fd, data, chunk);
        if (n <= 0) {
            *error = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool sync(int fd, int* error)
{
    if (::_commit(fd) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

bool close(int fd, int* error)
{
    if (::_close(fd) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

bool replace(const QString& from, const QString& to, int* error)
{
    if (!::MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
            reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = errnoOf(::GetLastError());
        return false;
    }
    return true;
}

void remove(const QString& path)
{
    ::DeleteFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()));
}

void syncFolder(const QString&)
{
    // MOVEFILE_WRITE_THROUGH has made the rename durable already.
}

void claim(int)
{
    // The open file cannot be deleted by anyone until it is closed.
}

bool removeUnclaimed(const QString& path)
{
    // Fails with a sharing violation while a write has the file open, which gives false.
    return ::DeleteFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16())) != 0;
}

} // namespace replacing
