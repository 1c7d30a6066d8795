#pragma once

#include <QString>
#include <QtGlobal>

#include "items/itemfileinfo.h"

// A row of the file list: a sub-folder, file or link of the listed folder,
// or the single row that stands for a link's target.
class ItemR : public ItemFileInfo {
public:
    ItemR(QTreeWidget* ownerView, const QString& path, bool showFullPath);
    ~ItemR() override;

    // Name and kind sort by lower-cased text; every other column by size.
    bool operator<(const QTreeWidgetItem& other) const override;
    // Renames the entry to the text now in column 0.
    bool rename();
    // Reads the size again and rewrites the size column.
    void refreshSize();

    // Bytes: the file's size or the folder's analysed total; -1 for links.
    qint64 size = -1;
};
