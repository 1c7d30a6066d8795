#pragma once

#include <QString>
#include <QtGlobal>

struct FileStamp;

// What CacheFileLock asks of the system (cachefilelock_posix.cpp or
// cachefilelock_win.cpp). Failures give an errno-style code in *error.
namespace filelock {

enum class Attempt { Locked, Busy, Failed };

// Opens (creating when missing) the lock file; -1 on failure.
qintptr open(const QString& path, int* error);
// One try at the exclusive lock, without waiting.
Attempt tryLock(qintptr handle, int* error);
// Lets go of the lock and closes the file.
void close(qintptr handle);
FileStamp stamp(const QString& path);

} // namespace filelock
