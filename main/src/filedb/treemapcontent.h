#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include "filedb/folderindex.h"
#include "support/treemaplayout.h"

// What the picture of a folder holds: the shown folder's own entries from one
// listing (each file, each sub-folder by its record or as unmeasured), and
// below them the records of the index (sub-folders, and each folder's files
// as one block).
class TreemapContent final {
public:
    struct Top {
        QVector<TreemapLayout::Entry> entries;
        // Bytes the shares are taken of: the folder's recorded total, or the
        // sum of what is known when it has no record.
        qint64 total = 0;
        bool recorded = false;
        int unmeasured = 0;
    };

    // Lists `folder` (touches the disk: call it on a worker thread).
    static Top top(const QString& folder, const FolderIndex& index);
    // The entries inside a deeper folder, from the index alone.
    static QVector<TreemapLayout::Entry> inside(const FolderIndex& index, const TreemapLayout::Entry& folder);
    // The area each unmeasured sub-folder is given: the unexplained rest of
    // the folder's total shared out, but never less than a small visible part
    // of what is known, and all of them together never more than that.
    static qint64 unmeasuredWeight(qint64 known, qint64 recordedTotal, int count);
};
