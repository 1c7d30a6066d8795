#pragma once

#include <memory>

#include <QSet>
#include <QString>
#include <QWidget>

#include "items/itemlhost.h"

class ItemL;
class OrvTreeWidget;
struct PaneContext;

// The left pane: the folder tree of the current drive, filled lazily on
// worker threads one level deeper than what is open.
class UIViewL final : public QWidget, public ItemLHost {
    Q_OBJECT
    Q_DISABLE_COPY(UIViewL)

public:
    explicit UIViewL(QWidget* parent = nullptr);
    ~UIViewL() override;

    // Takes what the window hands its panes; the pane starts with the
    // window's signal_start (GUI thread, once, right after construction).
    void attach(const PaneContext& context);

    // Item registry by path; any thread.
    void registerItem(const QString& path, ItemL* item) override;
    ItemL* findItem(const QString& path) const override;
    // The item of path: the one registered already, else made, which is
    // registered now (any thread). The select task and the expand task may
    // reach the same folder at once: each makes its item (reading the disk)
    // outside the tree's lock, and only one of them is kept. A caller given
    // another item than made deletes made.
    ItemL* claimItem(const QString& path, ItemL* made) override;
    // Hands an item made on a task to the GUI thread, which places it in the
    // tree (any thread). Until it is placed the pane's hand-over channel owns
    // it: items still on their way when the pane goes are deleted with it.
    void handOverTop(ItemL* root);
    void handOverChild(ItemL* parent, ItemL* child) override;
    // A row's link button asks the bus for the link chosen, or for all.
    void linkButtonMade(UIRowLinkItem* button) override;
    // The items handed over and not placed yet (any thread).
    int unplacedCount() const;

    OrvTreeWidget* treeWidget() const;

    // True while a select or expand task runs or waits to run, or rows wait
    // for their place in the tree.
    bool isBusy() const;
    // Drops the waiting requests and waits for the running tasks to end
    // (GUI thread).
    void dropPendingTasksAndWait();
    // Drops the waiting requests without waiting for the running ones.
    void dropPendingTasks();
    // Reads the sub-folders of the selected folder again: new ones appear,
    // vanished ones go, one made again shows again (GUI thread).
    void refresh();
    // The folder watched for new and vanished sub-folders (the selected one).
    QStringList watchedPaths() const;

signals:
    void signal_itemSelectionChanged(ItemL* item);
    void signal_addTop(ItemL* item);
    void signal_addChild(ItemL* parent, ItemL* child, bool bCurrent = false);
    void signal_setHidden(ItemL* item, bool flg);
    void signal_focusItem(ItemL* item, bool changedrive);
    // The sub-folders that exist now below folder, read by a refresh task.
    void signal_childrenListed(ItemL* folder, const QSet<QString>& paths);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
