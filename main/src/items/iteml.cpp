#include "iteml.h"

#include <QCollator>
#include <QFileInfo>
#include <QLocale>
#include <QTreeWidget>

#include <algorithm>
#include <vector>

#include "filedb/filedb.h"
#include "items/itemlhost.h"
#include "items/uirowlinkitem.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/report.h"

namespace {
const QString notRootText = QStringLiteral("ルートではない");

// Hands a new item to the GUI thread, which adds it to the tree; the pane
// owns it until then.
void announce(ItemLHost* pane, ItemL* parent, ItemL* child)
{
    pane->handOverChild(parent, child);
}

QString rowText(const QString& path)
{
    if (QFileInfo(path).isRoot())
        return driveRootText(volumeLabel(path), driveOf(path));
    // Bytes that are no UTF-8 show as the replacement character.
    return visibleName(fileName(path));
}

// The collation QString::localeAwareCompare uses; one per thread, since a
// collator is not to be shared between threads.
QCollatorSortKey collationKey(const QString& text)
{
    static thread_local QCollator collator(QLocale::system().collation());
    return collator.sortKey(text);
}
} // namespace

ItemL::ItemL(QTreeWidget* treeView, const QString& path, ItemLHost* treePane)
    : ItemL(treeView, path, rowText(path), treePane)
{
    if (pane)
        pane->registerItem(path, this);
}

ItemL::ItemL(QTreeWidget* treeView, const QString& path, ItemLHost* treePane, Unregistered)
    : ItemL(treeView, path, rowText(path), treePane)
{
}

ItemL* ItemL::makeChild(const QString& path)
{
    // Made (its folder read) outside the tree's lock; kept only if no other
    // task has registered an item for the folder since.
    auto* made = new ItemL(ownerView, path, pane, Unregistered {});
    ItemL* kept = pane->claimItem(path, made);
    if (kept != made) {
        delete made;
        return nullptr;
    }
    return made;
}

ItemL::ItemL(QTreeWidget* treeView, const QString& path, const QString& text, ItemLHost* treePane)
    : ItemFileInfo(treeView, path)
    , sortKey(collationKey(text))
    , pane(treePane)
{
    // Read every flag the GUI thread asks later now, on this thread, so that
    // the QFileInfo is only read afterwards and never filled from two threads.
    info.info.isRoot();
    info.info.isDir();
    info.info.isFile();
    info.info.isSymLink();
    info.info.isJunction();
    const bool link = isLink(info);

    setText(0, text);
    setIcon(0, link ? QIcon(QStringLiteral(":/res/icon/folder.png")) : fileIcon(fullPath));
}

ItemL::~ItemL() = default;

bool ItemL::operator<(const QTreeWidgetItem& other) const
{
    const auto* folder = dynamic_cast<const ItemL*>(&other);
    const QTreeWidget* tree = treeWidget();
    if (!folder || (tree && tree->sortColumn() != 0))
        return QTreeWidgetItem::operator<(other);
    return sortKey.compare(folder->sortKey) < 0;
}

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

void ItemL::attachLinkRow()
{
    const QStringList links = FileDB::linksTo(fullPath);
    // An item still on its way to the tree gets its row when it is added.
    if (!ownerView || treeWidget() != ownerView)
        return;
    if (links.isEmpty()) {
        // The last link to it has gone since its row was made. (Only a row
        // that had one is asked: the question looks for the row among all
        // of its folder's, which for tens of thousands of rows adds up.)
        if (hasLinkRow && ownerView->itemWidget(this, 0))
            ownerView->removeItemWidget(this, 0);
        hasLinkRow = false;
        return;
    }
    hasLinkRow = true;
    auto* button = new UIRowLinkItem(ownerView, links, fullPath);
    if (pane)
        pane->linkButtonMade(button);
    ownerView->setItemWidget(this, 0, button);
}

void ItemL::hideItemAtPath(const QString& path)
{
    if (!info.info.isRoot()) {
        reportError(notRootText);
        return;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    QString current = parts.value(0);
    ItemL* item = this;
    for (int i = 1; i < parts.size(); ++i) {
        const QString& name = parts.at(i);
        item = item->childByName(name);
        current = QStringLiteral("%1/%2").arg(current, name);
        if (!item) {
            reportError(QStringLiteral("指定されたアイテムが見つからない: ") + current);
            return;
        }
    }
    item->setHidden(true);
}

void ItemL::populate(bool recurse, bool collect)
{
    if (isLink(info) || !pane)
        return;
    std::vector<ItemL*> made;
    forEachDir(fullPath, QStringLiteral("*"), 0, QDir::Hidden, [&](const QString& path) {
        if (pane->findItem(path))
            return true;
        // The select task and the expand task may reach the same folder at
        // the same time: the one whose item is kept announces it.
        if (ItemL* child = makeChild(path))
            made.push_back(child);
        return true;
    });
    // In the tree's name order: the pane then appends each run of new rows
    // at once instead of finding a place among thousands for every row.
    std::stable_sort(made.begin(), made.end(), [](const ItemL* a, const ItemL* b) { return *a < *b; });
    if (collect) {
        addChildren(QList<QTreeWidgetItem*>(made.begin(), made.end()));
    } else {
        for (ItemL* child : made)
            announce(pane, this, child);
    }
    if (!recurse)
        return;
    for (ItemL* child : made) {
        if (!isLink(child->info))
            child->populate(false, false);
    }
}

void ItemL::expandToPath(const QString& path)
{
    if (!info.info.isRoot()) {
        reportError(notRootText);
        return;
    }
    if (!pane)
        return;
    const QStringList parts = pathPartsKeepDrive(path);
    if (parts.isEmpty())
        return;
    QString current = parts.first();
    ItemL* parent = this;
    for (int i = 1; i < parts.size(); ++i) {
        current = QStringLiteral("%1/%2").arg(current, parts.at(i));
        if (!isDir(current))
            return;
        ItemL* found = pane->findItem(current);
        if (!found) {
            found = makeChild(current);
            if (found)
                announce(pane, parent, found);
            else
                found = pane->findItem(current);
        }
        parent = found;
    }
}
