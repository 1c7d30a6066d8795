#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>

#include "views/orvtreewidget.h"

class ItemR;
class QMouseEvent;
class QTreeWidgetItem;

// The file list of the right pane: the sub-folders and files of the selected
// folder, or the single target row of a selected link. Rows are built on a
// worker thread and kept for the life of the program; a folder shown before
// comes back by showing its rows again.
class TreeViewFileBrowse final : public OrvTreeWidget {
    Q_OBJECT
    Q_DISABLE_COPY(TreeViewFileBrowse)

public:
    explicit TreeViewFileBrowse(QWidget* parent = nullptr);
    ~TreeViewFileBrowse() override;

    // The last path whose listing was started.
    QString currentPath() const;
    // The row made for an entry of a listed folder, or null.
    ItemR* folderItem(const QString& path) const;
    // The row made for a link's target, or null.
    ItemR* linkTargetItem(const QString& targetPath) const;
    // True while the rows of the current listing are still arriving.
    bool isListing() const;
    // Called on the listing's thread with the folder before it is read (null:
    // none). Tests stand in a slow or hung mount with it.
    static void setListingHook(std::function<void(const QString&)> hook);
    // Every row ever made (shown or not), each once.
    QList<ItemR*> allItems() const;

signals:
    // Rows made by listing number `task`, to be added to the list.
    void signal_addTop(const QList<QTreeWidgetItem*>& items, int task);
    // Rows made before and listed again by listing number `task`, to be shown.
    void setHidden(const QList<QTreeWidgetItem*>& items, int task);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
