#pragma once

#include <memory>

#include <QChar>
#include <QList>

#include "views/orvtreewidget.h"

class ItemSymLink;
class QTreeWidgetItem;
struct PaneContext;

// The link list of the right pane: every link recorded for the current
// drive, built from the drive cache on a worker thread when the list is
// first shown, and built again when the drive's link table has changed (the
// cache load, an analysis, "最新の情報に更新").
class TreeViewSymLink final : public OrvTreeWidget {
    Q_OBJECT
    Q_DISABLE_COPY(TreeViewSymLink)

public:
    explicit TreeViewSymLink(QWidget* parent = nullptr);
    ~TreeViewSymLink() override;

    // Takes what the window hands its panes; the list starts with the
    // window's signal_start (GUI thread, once, right after construction).
    void attach(const PaneContext& context);

    // The rows built for a drive so far (empty when none).
    QList<ItemSymLink*> rowsOfDrive(QChar drive) const;
    // True while rows are on their way: they are being built, or not all
    // in place and in order yet.
    bool isReceivingRows() const;
    // The next time the list is shown, it lists only the links to this
    // folder; it lists all of them again when it is shown after that, or
    // when the drive changes. An empty folder lists all.
    void showOnlyLinksTo(const QString& folder);
    // The folder the list is limited to, or empty.
    QString linkTargetFilter() const;

signals:
    // Rows built by fill number `task`, to be added to the list.
    void signal_addTop(const QList<QTreeWidgetItem*>& items, int task);
    // Rows of a drive built before, to be shown again by fill number `task`.
    void signal_setHidden(const QList<QTreeWidgetItem*>& items, int task);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
