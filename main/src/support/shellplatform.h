#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

// What shell.cpp asks of the platform's own source (shell_posix.cpp or
// shell_win.cpp). The caches and their rules live in shell.cpp, in front of
// these calls, the same on every system.

// What an icon stands for: a drive root, a folder or anything else.
enum class EShellIconKind { Drive, Folder, File };

// The platform's small icon for a native path. directory is the folder
// attribute the shell is told about; a null icon when the platform has none.
QIcon platformFileIcon(const QString& nativePath, EShellIconKind kind, bool directory);
// The platform's description of a type, queried as ".txt" (or "." for names
// without a suffix).
QString platformTypeName(const QString& query);
// True when a name with this suffix ("2" of "ld-linux.so.2") says too little
// about its type, so the description of such a file comes from its content
// (platformFileTypeName) and is not cached per suffix.
bool platformSuffixIsAmbiguous(const QString& suffix);
// The description of one file's type, its content read where its name is
// ambiguous.
QString platformFileTypeName(const QString& nativePath);
// The icon theme the platform's icons come from (POSIX); called with the icon
// cache locked.
void platformSetIconTheme(const QString& themeName, const QStringList& searchPaths, const QStringList& fallbackPaths);
// Why no program will open this file: nothing is registered for its type
// (or a type it derives from) in the desktop's associations. Empty when one
// is, or when the platform's opener decides alone (Windows asks the user).
QString platformNoProgramReason(const QString& path);
// Why the desktop's opener cannot be started, naming what to install; empty
// when it is there (or the platform has no separate opener).
QString platformOpenerMissing();
