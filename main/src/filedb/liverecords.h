#pragma once

#include <QSet>
#include <QString>

#include "support/measuredsize.h"

struct DriveCache;

// Corrections of stored records while the program runs: a folder's own files
// read again, a folder measured again, a folder gone. Each moves the totals
// of every recorded folder above by the difference, in both measures, so a
// parent's total and its sub-folders' stay from the same moment. All work on
// a drive's records under the registry's lock; none reads the disk.
namespace LiveRecords {

// The space of a folder's own files as stored, or worked out from its
// sub-folders' records where it was not stored; -1 unknown. subFolders: the
// full paths of its sub-folders as they are on the disk now.
qint64 ownFilesAllocated(const DriveCache& cache, const QString& folder, const QStringList& subFolders);

// The folder's own files as just read. False when the folder has no record
// or nothing changed. Every record above moves by the difference.
bool setOwnFiles(
    DriveCache& cache, const QString& folder, const MeasuredSize& files, const QStringList& subFolders, qint64 now);

// The folder's own files moved by a difference (entries read one by one):
// its record and every record above move by it. False when the folder has
// no record or its own files' space is not known.
bool moveOwnFiles(DriveCache& cache, const QString& folder, qint64 length, qint64 allocated, qint64 now);

// One folder measured whole (a walk's record, reported after its
// sub-folders'): it replaces the stored one and the records above move by the
// difference. A folder whose parent has no record moves nothing above: the
// parent's record, when it comes, holds it.
void putRecord(
    DriveCache& cache, const QString& path, const MeasuredSize& total, const MeasuredSize& files, qint64 now);

// Records directly below folder that a walk of it did not meet (`met` holds
// every folder it reported): gone from the disk, dropped with their trees.
// The folder's record, put right after, no longer holds them.
void dropUnmet(DriveCache& cache, const QString& folder, const QSet<QString>& met);

// The folder is gone: its record and those below go, the records above lose
// what it held. False when it had no record.
bool dropTree(DriveCache& cache, const QString& path);

// Sets confirmed on the folder's record (it was found unchanged).
void confirm(DriveCache& cache, const QString& path, qint64 now);

// The records at and below root (root included), sorted shallow first.
QStringList treeOf(const DriveCache& cache, const QString& root);

// True for the path itself and every path below it.
bool isWithin(const QString& path, const QString& folder);

} // namespace LiveRecords
