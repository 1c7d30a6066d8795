#pragma once

#include <QList>
#include <QStringList>
#include <QVector>

#include "support/measuredsize.h"
#include "support/sizeformat.h"

class ItemR;
struct FolderTotals;

// The file list's rows and the folder database's totals: which paths the
// list follows, and the rows given the values sent for them.
class RowTotals final {
public:
    RowTotals() = delete;

    // The folders whose values rows show (folder rows, and rows of folders
    // that links lead to), and the shown folder itself.
    static QStringList followedPaths(const QList<ItemR*>& rows, const QString& shownFolder);
    // Gives each row the values sent for its path; true when the size of a
    // row changed (its place in a sorted list may change).
    // The rows of those paths that do not show the values sent yet.
    static QList<ItemR*> due(
        const QList<ItemR*>& rows, const QVector<FolderTotals>& totals, SizeBasis basis, SizeUnit unit);
    static bool apply(const QList<ItemR*>& rows, const QVector<FolderTotals>& totals, SizeBasis basis, SizeUnit unit);
};
