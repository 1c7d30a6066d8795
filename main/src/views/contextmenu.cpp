#include "contextmenu.h"

#include <QAction>
#include <QTreeWidget>

ContextMenu::ContextMenu() = default;

ContextMenu::~ContextMenu()
{
    for (QAction* action : qAsConst(actions))
        delete action;
}

void ContextMenu::addOwnedAction(QAction* action)
{
    actions.append(action);
    addAction(action);
}

void ContextMenu::fill(QTreeWidgetItem*, QTreeWidget*) {}

void installContextMenu(std::unique_ptr<ContextMenu>&, QTreeWidget*) {}
