#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

class QDataStream;
struct DriveCache;

// The second file per drive ("%1_drive.alloc", beside "%1_drive.cache"):
// what the cache file's format has no room for, the space each folder takes
// on the disk and the folders the analyses could not read. The cache file
// keeps its format for other programs and older versions; this file is the
// program's own and belongs to exactly one cache file:
//
//   magic "DKAL" (u32), version (u32), N (u32, the cache's size records),
//   fingerprint (u64) of the N paths in the cache file's order,
//   N x (allocated i64, files' allocated i64, -1 unknown; confirmed i64,
//   milliseconds since the epoch, 0 unknown), in that order,
//   U (u32), U x (record number u32, errno i32) for the unreadable folders,
//   checksum (u64) of everything from N on.
//
// Big-endian, as QDataStream writes it. Version 1 held the allocated size
// alone per record; it is still read, the rest then unknown. A file that is missing, truncated,
// of another version, damaged or written for other records leaves every
// allocated size unknown and no folder marked; nobody is told (the sizes
// come back with the next analysis) and the cache file is never touched.

// The paths of a cache file's size records, in order, folded into one number.
class CacheFingerprint final {
public:
    void add(const QString& path);
    quint64 value() const { return m_hash; }
    quint32 count() const { return m_count; }

private:
    quint64 m_hash = 0xcbf29ce484222325ULL;
    quint32 m_count = 0;
};

// The second file of a cache file: its name with ".alloc" for ".cache".
QString allocFilePath(const QString& cachePath);

// Writes the second file of cache to the stream, its size records in the
// order in which iterating cache.sizes gives them (the order the cache
// file's writer uses, on the same unchanged table).
void writeAllocData(QDataStream& stream, const DriveCache& cache);

// What the previous version wrote (the allocated sizes alone), so that its
// files are known to be read.
void writeAllocDataVersion1(QDataStream& stream, const DriveCache& cache);

// Reads the second file into cache, whose size records came from the cache
// file in `order` (empty paths included, as they stood). False, with nothing
// changed, when the file is missing or does not belong to these records.
bool loadAllocFile(DriveCache& cache, const QString& allocPath, const QVector<QString>& order);

// Why a folder could not be read, in the user's words, from the system's
// reason (an errno): "アクセスが拒否されました" for no permission.
QString unreadableReasonText(int error);
