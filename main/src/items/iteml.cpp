#include "iteml.h"

ItemL::ItemL(QTreeWidget* treeView, const QString& path)
    : ItemFileInfo(treeView, path)
{
}

ItemL::~ItemL() = default;

QList<ItemL*> ItemL::childItems() const
{
    QList<ItemL*> result;
    for (int i = 0; i < childCount(); ++i) {
        if (auto* item = dynamic_cast<ItemL*>(child(i)))
            result.append(item);
    }
    return result;
}

ItemL* ItemL::childByName(const QString& name) const
{
    const QList<ItemL*> items = childItems();
    for (ItemL* item : items) {
        if (item->data(0, Qt::DisplayRole).toString() == name)
            return item;
    }
    return nullptr;
}

void ItemL::attachLinkRow() {}
void ItemL::hideItemAtPath(const QString&) {}
void ItemL::populate(bool, bool) {}
void ItemL::expandToPath(const QString&) {}
