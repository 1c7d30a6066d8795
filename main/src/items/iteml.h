#pragma once

#include <QCollatorSortKey>
#include <QList>
#include <QMetaType>
#include <QString>

#include "items/itemfileinfo.h"

class ItemLHost;

// A drive root or folder row of the folder tree. Registers itself with the
// tree pane it is given and announces the children it creates through it;
// they get the same pane.
class ItemL : public ItemFileInfo {
public:
    // pane: the folder tree pane; null for a row of another tree, which
    // registers nowhere and makes no children.
    ItemL(QTreeWidget* ownerView, const QString& path, ItemLHost* pane = nullptr);
    ~ItemL() override;

    // The name order of the tree (the same as the default, a locale-aware
    // comparison of the texts), from a key made once in the constructor:
    // re-sorting a folder of tens of thousands of rows stays quick.
    bool operator<(const QTreeWidgetItem& other) const override;

    // The children that are folder items, in child order (GUI thread).
    QList<ItemL*> childItems() const;
    // The first child whose text is exactly name, or null (GUI thread).
    ItemL* childByName(const QString& name) const;
    // Shows the links that point to this folder as the row's link button.
    void attachLinkRow();
    // On a drive root: hides the item reached by following path by names.
    void hideItemAtPath(const QString& path);
    // Creates the items of the sub-folders the tree does not know yet
    // (worker thread). recurse: one more level below each new child.
    // collect: add them here at once instead of announcing them.
    void populate(bool recurse, bool collect);
    // On a drive root: makes sure every folder down to path has an item
    // (worker thread).
    void expandToPath(const QString& path);

private:
    struct Unregistered { };
    // An item of pane that is not registered with it yet.
    ItemL(QTreeWidget* ownerView, const QString& path, ItemLHost* pane, Unregistered);
    ItemL(QTreeWidget* ownerView, const QString& path, const QString& text, ItemLHost* pane);
    // The item of a sub-folder path, made and registered; null when another
    // task registered one first (that task announces it).
    ItemL* makeChild(const QString& path);

    QCollatorSortKey sortKey;
    ItemLHost* pane;
    // A link button was put on the row (GUI thread).
    bool hasLinkRow = false;
};

// Items travel from the tree's tasks to the GUI thread in queued signals.
Q_DECLARE_METATYPE(ItemL*)
