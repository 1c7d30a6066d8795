#pragma once

#include <QList>
#include <QString>

#include "items/itemfileinfo.h"

// A drive root or folder row of the folder tree. Registers itself with the
// tree pane and announces the children it creates through the pane.
class ItemL : public ItemFileInfo {
public:
    ItemL(QTreeWidget* ownerView, const QString& path);
    ~ItemL() override;

    QList<ItemL*> childItems() const;
    ItemL* childByName(const QString& name) const;
    void attachLinkRow();
    void hideItemAtPath(const QString& path);
    void populate(bool recurse, bool collect);
    void expandToPath(const QString& path);
};
