#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include "filedb/drivecache.h"

// What this process changed in a drive's records since it last wrote the
// drive's cache file: whole trees (an analysed folder, both paths of a
// rename, an entry moved to the trash), single records (ancestors whose
// totals it rewrote) and single links (met while listing). Another process
// may have written the file meanwhile; a write takes these from this
// process's records and everything else from the file as it is on the disk.
struct CacheClaims {
    // Every record and link at or below each of these paths.
    QStringList trees;
    QSet<QString> records;
    QSet<QString> links;

    void addTree(const QString& root);
    // The records of the folders above path, up to the drive root, or up to
    // (not including) stop when given.
    void addAncestors(const QString& path, const QString& stop = QString());
    void add(const CacheClaims& other);
    bool isEmpty() const { return trees.isEmpty() && records.isEmpty() && links.isEmpty(); }
    bool claimsRecord(const QString& key) const;
    bool claimsLink(const QString& key) const;
    bool operator==(const CacheClaims& other) const;
    bool operator!=(const CacheClaims& other) const { return !(*this == other); }
};

// The records of disk with every claimed one replaced by own's (dropped
// where own has none). Lower-bound marks come from own, for what own gave
// and for records of disk equal to own's; the keys of the other records taken
// from disk are added to *fresh (when given): their marks are unknown yet.
DriveCache mergeClaimed(const DriveCache& disk, const DriveCache& own, const CacheClaims& claims, QStringList* fresh);

// Of the given keys, the folders whose total leaves something out, asked of
// the disk: more sub-folders there than records below it. Reads the disk;
// called without the registry lock on a copy of the records.
QStringList partialFolders(const DriveCache& cache, const QStringList& keys);

// Marks the given folders, and every recorded folder above any marked one,
// as leaving something out.
void spreadLowerBounds(DriveCache& cache, const QStringList& partial);
