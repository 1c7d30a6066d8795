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

// Measured bytes of one folder.
struct FolderSize {
    qint64 total = 0; // the folder's files and, recursively, its plain sub-folders
    qint64 files = 0; // the files directly in the folder
};

// Everything remembered about one drive: folder sizes and the links met by
// analyses. Values share their data until one side writes.
struct DriveCache {
    QHash<QString, FolderSize> sizes;
    QHash<QString, QString> links;
    // Folders whose total leaves out sub-folders never measured. Not written
    // to the cache file: the loader works it out again from the disk.
    QSet<QString> lowerBounds;

    FolderSize sizeOf(const QString& path) const;
    void setSize(const QString& path, qint64 total, qint64 files);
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
// False when the file was refused (reported as above).
bool loadCache(DriveCache& cache, const QString& path, const std::atomic_bool* stop = nullptr);
// Reads a cache file as a write finds it before merging into it: false, with
// cache left empty, when there is no such file or it is not a whole cache
// file. Reports nothing.
bool readCacheFile(DriveCache& cache, const QString& path);

// The largest file accepted for a cache that claims this many size records:
// the records at their longest plus room for the links.
qint64 cacheFileSizeLimit(qint64 sizeRecords);
