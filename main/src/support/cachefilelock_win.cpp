/*
 * The Windows side of the lock and the file stamp. A handle from open goes to tryLock, which may
 * be repeated while it answers Busy, and finally to close. Failures come back as errno values, so
 * callers handle one set of codes on both platforms.
 */
#include "support/cachefilelockplatform.h"

#include <cerrno>

#include <windows.h>

#include <QDir>

#include "support/cachefilelock.h"

namespace filelock {

namespace {
// Codes without a case of their own become EIO.
int errnoOf(DWORD code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED:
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

qintptr open(const QString& path, int* error)
{
    // Sharing is wide open so that a second process can open the file too; contention then shows
    // up in tryLock as Busy, not here as an error. OPEN_ALWAYS creates the file when it is absent.
    const HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = errnoOf(::GetLastError());
        return -1;
    }
    return reinterpret_cast<qintptr>(h);
}

Attempt tryLock(qintptr handle, int* error)
{
    // Zeroed, it gives offset 0: every process competes for the same single byte, which can be
    // locked even in an empty file.
    OVERLAPPED at {};
    if (::LockFileEx(
            reinterpret_cast<HANDLE>(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return Attempt::Locked;
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return Attempt::Busy;
    *error = errnoOf(code);
    return Attempt::Failed;
}

void close(qintptr handle)
{
    // Closing the handle lets go of its locks.
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

FileStamp stamp(const QString& path)
{
    // The device field keeps its 0 here, so it never tells two stamps apart.
    FileStamp result;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(
            reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), GetFileExInfoStandard, &data))
        return result;
    result.exists = true;
    result.size = (qint64(data.nFileSizeHigh) << 32) | qint64(data.nFileSizeLow);
    result.modifiedNs
        = ((qint64(data.ftLastWriteTime.dwHighDateTime) << 32) | qint64(data.ftLastWriteTime.dwLowDateTime)) * 100;
    // Replaced by a rename, the file also has another creation time.
    result.inode = (quint64(data.ftCreationTime.dwHighDateTime) << 32) | quint64(data.ftCreationTime.dwLowDateTime);
    return result;
}

} // namespace filelock
