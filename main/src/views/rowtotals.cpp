/*
 * Matches the file list's rows with folder totals by full path. followedPaths() says which folders
 * to ask about, due() picks the rows whose display would change, and apply() writes the values
 * into the rows. File rows are skipped in all three.
 */
#include "rowtotals.h"

#include <QHash>
#include <QSet>

#include "filedb/filedb.h"
#include "items/itemr.h"

QStringList RowTotals::followedPaths(const QList<ItemR*>& rows, const QString& shownFolder)
{
    QStringList paths;
    QSet<QString> seen;
    // The shown folder comes first and is marked as seen, so a row with the same path does not
    // list it twice.
    if (!shownFolder.isEmpty()) {
        paths.append(shownFolder);
        seen.insert(shownFolder);
    }
    for (const ItemR* row : rows) {
        // A file's size is what its listing read; only folders have totals.
        if (row->info.info.isFile() || seen.contains(row->fullPath))
            continue;
        seen.insert(row->fullPath);
        paths.append(row->fullPath);
    }
    return paths;
}

QList<ItemR*> RowTotals::due(
    const QList<ItemR*>& rows, const QVector<FolderTotals>& totals, SizeBasis basis, SizeUnit unit)
{
    // Holds pointers into totals, not copies, so it is valid only while that vector is unchanged.
    // If a path occurs twice, the later entry wins.
    QHash<QString, const FolderTotals*> byPath;
    byPath.reserve(totals.size());
    for (const FolderTotals& folder : totals)
        byPath.insert(folder.path, &folder);
    QList<ItemR*> result;
    for (ItemR* row : rows) {
        if (row->info.info.isFile())
            continue;
        const FolderTotals* folder = byPath.value(row->fullPath);
        if (folder && !row->showsTotals(*folder, basis, unit))
            result.append(row);
    }
    return result;
}

// Rows without an entry in totals keep what they show. The result concerns the size alone: 4096
// becoming 8192 gives true, while a row whose other values change at the same size leaves it
// false.
bool RowTotals::apply(const QList<ItemR*>& rows, const QVector<FolderTotals>& totals, SizeBasis basis, SizeUnit unit)
{
    QHash<QString, const FolderTotals*> byPath;
    byPath.reserve(totals.size());
    for (const FolderTotals& folder : totals)
        byPath.insert(folder.path, &folder);
    bool moved = false;
    for (ItemR* row : rows) {
        if (row->info.info.isFile())
            continue;
        const FolderTotals* folder = byPath.value(row->fullPath);
        if (!folder)
            continue;
        const qint64 before = row->size;
        row->takeTotals(*folder, basis, unit);
        if (row->size != before)
            moved = true;
    }
    return moved;
}
