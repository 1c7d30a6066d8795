#pragma once

#include <memory>
#include <mutex>

#include <QSet>
#include <QString>
#include <QWidget>

class ItemL;
class OrvTreeWidget;
struct PaneContext;

// The left pane: the folder tree of the current drive, filled lazily on
// worker threads one level deeper than what is open.
class UIViewL final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(UIViewL)

public:
    explicit UIViewL(QWidget* parent = nullptr);
    ~UIViewL() override;

    // Takes what the window hands its panes; the pane starts with the
    // window's signal_start (GUI thread, once, right after construction).
    void attach(const PaneContext& context);
    // What the pane was attached with (empty before); its folder items use it.
    const PaneContext& context() const;

    // Item registry by path; any thread.
    void registerItem(const QString& path, ItemL* item);
    ItemL* findItem(const QString& path) const;
    // Held by the folder items across "is there an item? if not, make one",
    // so that the select task and the expand task never make two items for
    // one folder.
    std::mutex* itemCreationMutex() const;
    // Called by a task right before it hands items to the GUI thread through
    // a queued signal: tells the thread sanitizer about a hand-over that Qt
    // makes through locks it cannot see. Does nothing in other builds.
    void handOverToGui() const;
    // Hands an item made on a task to the GUI thread, which places it in the
    // tree (any thread). Until it is placed the pane owns it: items still on
    // their way when the pane goes are deleted with the pane.
    void handOverTop(ItemL* root);
    void handOverChild(ItemL* parent, ItemL* child);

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
