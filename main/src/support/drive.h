#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

// Drives as the program sees them. On Windows a drive is a letter and its
// root "C:/"; on POSIX there is one drive, "/", whose letter is '/' itself.
// Everything that would write "%1:/", "%1:" or 'C' goes through these.

// The root folder of a drive: "C:/" on Windows, "/" on POSIX.
QString driveRoot(QChar drive);
// The drive of a path: its first character, unchanged (0 for an empty path).
QChar driveOf(const QString& path);
// A fixed text per drive, for keys such as the folder tree's root registry.
QString driveKey(QChar drive);
// The drive used when none is configured: 'C' on Windows, '/' on POSIX.
QChar defaultDrive();
// "%1_drive.cache"; on POSIX the drive '/' is "root_drive.cache".
QString cacheFileName(QChar drive);
// The drive's second file beside it, with what the cache file has no room
// for: "%1_drive.alloc"; on POSIX "root_drive.alloc".
QString allocFileName(QChar drive);
// The drive a cache file belongs to: the first character of its bare file
// name, except "root_drive.cache", which is '/'.
QChar driveOfCacheFile(const QString& fileName);
// Label of a drive root row: "Windows (C:)" on Windows, "label (/)" on POSIX.
QString driveRootText(const QString& label, QChar drive);
// The parts of a path, keeping the drive part first: "C:/a/b" gives "C:",
// "a", "b"; "/a/b" gives "", "a", "b". Other empty parts are dropped.
QStringList pathPartsKeepDrive(const QString& path);
// The current drives, in the platform's order ("C:/", "D:/" or "/").
QStringList drivePaths();
