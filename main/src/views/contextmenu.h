#pragma once

#include <memory>

#include <QList>
#include <QMenu>

#include "views/panecontext.h"

class QAbstractItemView;
class QAction;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
struct MenuEntry;

// The pop-up menu of shell operations on a row of any of the lists and trees.
// It owns the actions added with addOwnedAction; they act through context
// (the context of the pane that shows the menu).
class ContextMenu : public QMenu {
public:
    explicit ContextMenu(const PaneContext& context);
    ~ContextMenu() override;

    void addOwnedAction(QAction* action);
    // Fills the menu for the row under the cursor of view.
    void fill(QTreeWidgetItem* item, QTreeWidget* view);
    // Fills the menu for an entry of view: what it offers follows from the
    // entry's path and what its row allows.
    void fill(const MenuEntry& entry, QWidget* view);
    // Fills the menu for the file or folder at path, which is no row of
    // view (a block of the treemap, a row of the largest files): its
    // entries act on that path, whatever view has selected.
    void fillFor(const QString& path, QWidget* view);

    QList<QAction*> actions;

private:
    void addEntries(const MenuEntry& entry, QWidget* view, const MenuEntry& fixed);

    PaneContext m_context;
};

// Gives view a context menu: a right-click on a row builds a new menu into
// menuHolder (destroying the one shown before), fills it and runs it.
void installContextMenu(std::unique_ptr<ContextMenu>& menuHolder, QAbstractItemView* view, const PaneContext& context);
