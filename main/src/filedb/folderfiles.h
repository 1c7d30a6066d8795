#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include "support/measuredsize.h"

// The files directly in one folder as the treemap draws them: the largest
// few by name with both measures, and the others only as a count and a sum,
// so that a folder of a million files costs the memory of the few kept.
// Files are every entry but the sub-folders (links with their own bytes,
// never their target's), as the folder-size analysis counts them. Touches
// the disk: call it on a worker thread.
class FolderFiles final {
public:
    struct File {
        QString path;
        MeasuredSize size;
    };

    struct Listing {
        // False when the folder could not be read at all.
        bool listed = false;
        // The largest files in `basis`, largest first (equal sizes by name).
        QVector<File> largest;
        // The files not kept: how many, and their measure.
        qint64 restCount = 0;
        MeasuredSize rest;
        // The most bytes (in the basis listed by) of a file only counted for
        // being under the bound asked for; 0 when none was.
        qint64 largestUnderBound = 0;
        // The plain sub-folders (full paths), links to folders not included.
        QStringList subFolders;
    };

    // Lists `folder`, keeping at most `keep` files (all when negative), and
    // none of fewer than `leastKept` bytes in `basis`: those only count in
    // the rest, their names never copied.
    static Listing list(const QString& folder, SizeBasis basis, int keep, qint64 leastKept = 0);
    // The full path of an entry of a folder.
    static QString join(const QString& folder, const QString& name);
};
