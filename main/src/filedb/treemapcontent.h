#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include "filedb/folderindex.h"
#include "support/measuredsize.h"
#include "support/treemaplayout.h"

// What the picture of a folder holds: the shown folder's own entries from one
// listing (each file, each sub-folder by its record or as unmeasured), and
// below them the records of the index (sub-folders) with each folder's files,
// listed where the picture has room for them and as one block where not.
// Only as many files of a folder are kept as the pixels can show, the largest;
// the others become one Other entry of their count and bytes. Sizes are in the basis asked for: the files' length, or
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

    // Lists `folder` (touches the disk: call it on a worker thread), keeping
    // at most `keepFiles` of its files (all when negative). Given the
    // picture's area and the smallest side drawn, files too small for a
    // block of their own in it are only counted (see leastDrawn).
    static Top top(const QString& folder, const FolderIndex& index, SizeBasis basis = SizeBasis::Length,
        int keepFiles = -1, const QRect& area = QRect(), int minSide = 0);
    // The entries inside a deeper folder: its sub-folders from the index, and
    // its files as one Files block or, when fileSlots > 0, listed (touches
    // the disk) with at most fileSlots of them kept; given the rectangle
    // they share and the smallest side, none too small for it.
    static QVector<TreemapLayout::Entry> inside(const FolderIndex& index, const TreemapLayout::Entry& folder,
        SizeBasis basis = SizeBasis::Length, int fileSlots = 0, const QRect& inner = QRect(), int minSide = 0);
    // The fewest bytes an entry needs to get a block of its own in `area`
    // shared by `total` bytes: below (minSide - 1)^2 pixels of area no
    // rounding of its edges makes both sides minSide long. 0 when any may.
    static qint64 leastDrawn(const QRect& area, qint64 total, int minSide);
    // How many files a rectangle of a folder has room for: one per square of
    // twice the smallest side drawn, in the files' share of it.
    static int fileSlots(const QRect& inner, qint64 folderBytes, qint64 fileBytes, int minSide);
    // How many folders below the shown one a picture lists at most (the
    // largest first, as the layout opens them); the others keep their files
    // as one block, so a tree of tiny folders costs no more than this.
    static constexpr int maxListedFolders = 4000;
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
