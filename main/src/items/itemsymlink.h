#pragma once

#include <QString>

#include "items/itemfileinfo.h"

// A row of the link list: a link recorded by an analysis and its target.
class ItemSymLink : public ItemFileInfo {
public:
    ItemSymLink(QTreeWidget* ownerView, const QString& linkPath, const QString& targetPath);
    ~ItemSymLink() override;

    // The target as the drive's link table records it.
    QString targetPath;
};
