#pragma once

#include <QString>

// What ReplacingFile asks of the system (replacingfile_posix.cpp or
// replacingfile_win.cpp). Every call reports failure through an errno-style
// code in *error.
namespace replacing {

// Creates a new file that must not exist yet, for writing. When model names a
// regular file, the new one gets its permissions. The descriptor, or -1.
int createNew(const QString& path, const QString& model, int* error);
// Writes all bytes or fails.
bool writeAll(int fd, const char* data, qint64 size, int* error);
// Data and metadata on the disk.
bool sync(int fd, int* error);
bool close(int fd, int* error);
// Puts from in the place of to, atomically, replacing what is there as a
// name (a link is replaced, not followed).
bool replace(const QString& from, const QString& to, int* error);
void remove(const QString& path);
// Makes a rename in the folder durable; best effort.
void syncFolder(const QString& folder);
// Marks a temporary file just created as held by its running write, so a
// later run can tell it from one a killed write left behind (best effort).
void claim(int fd);
// Removes a temporary file left behind, unless a running write holds it or
// it is not the user's own regular file. True when it was removed.
bool removeUnclaimed(const QString& path);

} // namespace replacing
