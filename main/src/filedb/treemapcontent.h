#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include "filedb/folderindex.h"
#include "support/measuredsize.h"
#include "support/treemaplayout.h"

// What the picture of a folder holds: the shown folder's own entries from one
// listing (each file, each sub-folder by its record or as unmeasured), and
// below them the records of the index (sub-folders, and each folder's files
// as one block). Sizes are in the basis asked for: the files' length, or
// their space on the disk; a folder whose space is not known (a record of an
// older version) is given its length, and allocatedUnknown counts them.
class TreemapContent final {
public:
    struct Top {
        QVector<TreemapLayout::Entry> entries;
        // Bytes the shares are taken of: the folder's recorded total, or the
        // sum of what is known when it has no record.
        qint64 total = 0;
        bool recorded = false;
        int unmeasured = 0;
        // Folders (the shown one included) given their length for want of
        // their space on the disk.
        int allocatedUnknown = 0;
    };

    // Lists `folder` (touches the disk: call it on a worker thread).
    static Top top(const QString& folder, const FolderIndex& index, SizeBasis basis = SizeBasis::Length);
    // The entries inside a deeper folder, from the index alone.
    static QVector<TreemapLayout::Entry> inside(
        const FolderIndex& index, const TreemapLayout::Entry& folder, SizeBasis basis = SizeBasis::Length);
    // A record's total and own files in a basis. The space of the own files is
    // not recorded: it is the folder's less its recorded sub-folders'. False
    // when the basis is the space on the disk and it is not known.
    static bool recordSizes(
        const FolderIndex& index, const FolderIndex::Record& record, SizeBasis basis, qint64* total, qint64* files);
    // The area each unmeasured sub-folder is given: the unexplained rest of
    // the folder's total shared out, but never less than a small visible part
    // of what is known, and all of them together never more than that.
    static qint64 unmeasuredWeight(qint64 known, qint64 recordedTotal, int count);
};
