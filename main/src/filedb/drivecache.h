#pragma once

#include <atomic>
#include <limits>

#include <QHash>
#include <QSet>
#include <QString>

class QDataStream;

// Byte counts never wrap: a sum past the largest count stays there.
inline qint64 addSaturated(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// Measured bytes of one folder. total and files are the files' length, as
// the cache file stores them; allocated is the space the whole tree takes on
// the disk, counted by the same rules (a symbolic link its own blocks, a file
// with several names once, folders' own blocks not counted). It is kept in
// the drive's second file ("%1_drive.alloc"); -1 when not known (a record
// from a cache file without a matching second file, or an ancestor rewritten
// from records of which one is not known). The space of the folder's own
// files is not kept: it is allocated less the allocated of the sub-folders'
// records, or read from the disk again when rewriting an ancestor.
struct FolderSize {
    qint64 total = 0; // the folder's files and, recursively, its plain sub-folders
    qint64 files = 0; // the files directly in the folder
    qint64 allocated = -1; // the tree's space on the disk; -1 unknown
    // The space of the files directly in the folder; -1 unknown. Kept in the
    // second file beside allocated.
    qint64 filesAllocated = -1;
    // When the record was last confirmed against the disk (an analysis, a
    // re-check, a change seen live): milliseconds since the epoch, 0 unknown.
    qint64 confirmed = 0;
};

// Everything remembered about one drive: folder sizes and the links met by
// analyses. Values share their data until one side writes.
struct DriveCache {
    QHash<QString, FolderSize> sizes;
    QHash<QString, QString> links;
    // Folders whose total leaves out sub-folders never measured, or folders
    // below that could not be read. Not written to the cache file: the loader
    // works it out again from the disk and the unreadable folders.
    QSet<QString> lowerBounds;
    // Folders the analyses could not read, or only in part, with why (an
    // UnreadableReason of alloccache.h). Kept in the second file.
    QHash<QString, int> unreadable;

    FolderSize sizeOf(const QString& path) const;
    // allocated, filesAllocated: -1 when not known. confirmed: when the
    // figures were measured; 0 keeps the time the record had.
    void setSize(const QString& path, qint64 total, qint64 files, qint64 allocated = -1, qint64 filesAllocated = -1,
        qint64 confirmed = 0);
    void addLink(const QString& linkPath, const QString& targetPath);
    bool isEmpty() const;
};

QDataStream& operator<<(QDataStream& stream, const DriveCache& cache);
// Throws an int error code: -1 bad magic, -2 bad version.
QDataStream& operator>>(QDataStream& stream, DriveCache& cache);

// The folder a record's path belongs to, by text alone: "/a/b" gives "/a",
// "/a" gives "/", "C:/a" gives "C:/"; a drive root or a bare name gives "".
QString parentKey(const QString& path);

// False when the file could not be written whole; the old file then stays and
// *reason (when given) says why.
bool saveCache(const DriveCache& cache, QChar drive, QString* reason = nullptr);
// Loads into cache; a header error emits FileDB's signal_errorCache with the
// bare file name. Only regular files of a plausible size for their record
// counts are read; a refused file is reported the same way, its name followed
// by the reason. A set *stop ends the reading early; what was read is kept.
// The allocated sizes and unreadable folders come from the second file beside
// it when that one matches; otherwise they stay unknown, without a message.
// False when the file was refused (reported as above).
bool loadCache(DriveCache& cache, const QString& path, const std::atomic_bool* stop = nullptr);
// Reads a cache file as a write finds it before merging into it: false, with
// cache left empty, when there is no such file or it is not a whole cache
// file. Reports nothing.
bool readCacheFile(DriveCache& cache, const QString& path);

// The largest file accepted for a cache that claims this many size records:
// the records at their longest plus room for the links.
qint64 cacheFileSizeLimit(qint64 sizeRecords);
