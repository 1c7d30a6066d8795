/*
 * Builds the right-click menu for a row or a bare path and runs it. The installed handler makes a
 * new menu, turns the clicked position into a MenuEntry and calls fill(), which ends in
 * addEntries(). There the entry decides which actions appear, while the separate fixed entry
 * decides what they work on when triggered.
 */
#include "contextmenu.h"

#include <QAction>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTreeWidget>

#include "support/fileutil.h"
#include "views/actioncalcfolder.h"
#include "views/contextactions.h"
#include "views/treeviewfilebrowse.h"

namespace {
// The user's send-to folder: two levels above the start-menu programs folder.
QString sendToFolder()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    if (locations.isEmpty())
        return QString();
    // For ".../Windows/Start Menu/Programs" the two steps up give ".../Windows", and the result is
    // ".../Windows/SendTo".
    return parentPath(parentPath(locations.first())) + QStringLiteral("/SendTo");
}

// The programs the send-to folder points to, in listing order: its ".lnk"
// shortcuts on Windows, its symbolic links elsewhere. Hidden entries are left out.
QStringList sendToTargets()
{
    const QString folder = sendToFolder();
    if (folder.isEmpty())
        return {};
    QStringList targets;
    const QStringList entries = listFiles(folder, QStringLiteral("*"), 0);
    for (const QString& entry : entries) {
        const QFileInfo info(entry);
        // The suffix is compared without regard to case, so "Tool.LNK" counts as a shortcut too.
        if (info.suffix().compare(QLatin1String("lnk"), Qt::CaseInsensitive) == 0 || info.isSymLink())
            targets.append(info.symLinkTarget());
    }
    return targets;
}
} // namespace

ContextMenu::ContextMenu(const PaneContext& context)
    : m_context(context)
{
}

ContextMenu::~ContextMenu()
{
    // QWidget::addAction() takes no ownership, so the actions are deleted here. A QAction removes
    // itself from its widgets when destroyed.
    for (QAction* action : qAsConst(actions))
        delete action;
}

void ContextMenu::addOwnedAction(QAction* action)
{
    actions.append(action);
    addAction(action);
}

void ContextMenu::fill(QTreeWidgetItem* treeItem, QTreeWidget* view)
{
    fill(entryOf(treeItem), view);
}

void ContextMenu::fill(const MenuEntry& entry, QWidget* view)
{
    // The empty fixed entry makes the actions follow the view's selection at the trigger;
    // fillFor() passes its entry in both places instead.
    addEntries(entry, view, MenuEntry());
}

void ContextMenu::fillFor(const QString& path, QWidget* view)
{
    const MenuEntry entry = entryOfPath(path);
    addEntries(entry, view, entry);
}

void ContextMenu::addEntries(const MenuEntry& entry, QWidget* view, const MenuEntry& fixed)
{
    // An invalid entry leaves the menu without actions.
    if (!entry.isValid())
        return;
    if (entry.info.isFile())
        addOwnedAction(new ActionOpenFile(view, m_context, fixed));
    addOwnedAction(new ActionShowInExplorer(view, m_context, fixed));
    // Folder rows of the file list can be measured from here too.
    if (qobject_cast<TreeViewFileBrowse*>(view) && entry.info.isDir() && !entry.info.isSymLink())
        addOwnedAction(new ActionCalcFolder(view, m_context));
    addSeparator();
    addOwnedAction(new ActionCopyPathName(view, m_context, fixed));
    addOwnedAction(new ActionCopyFullPathName(view, m_context, fixed));
    if (entry.linkRow)
        addOwnedAction(new Action_ShowTargetPath(view, m_context, fixed));
    addSeparator();
    const QStringList targets = sendToTargets();
    for (const QString& target : targets)
        addOwnedAction(new Action_LnkFile(view, m_context, target, fixed));
    addSeparator();
    // create() gives null for a drive root, and the menu then has no delete entry.
    if (ActionDelete* remove = ActionDelete::create(view, m_context, fixed))
        addOwnedAction(remove);
    addOwnedAction(new ActionRename(view, m_context, fixed));
    addSeparator();
    addOwnedAction(new ActionShowProperty(view, m_context, fixed));
}

void installContextMenu(std::unique_ptr<ContextMenu>& menuHolder, QAbstractItemView* view, const PaneContext& context)
{
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The lambda keeps the holder's address, so the holder has to live as long as the view can ask
    // for a menu.
    std::unique_ptr<ContextMenu>* holder = &menuHolder;
    QObject::connect(view, &QWidget::customContextMenuRequested, view, [holder, view, context](const QPoint& pos) {
        const QModelIndex index = view->indexAt(pos);
        if (!index.isValid())
            return;
        *holder = std::make_unique<ContextMenu>(context);
        ContextMenu* menu = holder->get();
        auto* tree = qobject_cast<QTreeWidget*>(view);
        menu->fill(tree ? entryOf(tree->itemAt(pos)) : entryAt(view, index), view);
        // For a scroll area the requested position is in viewport coordinates, so the viewport
        // does the mapping. exec() returns once the menu is closed, but the menu object stays in
        // the holder until the next right-click on a row.
        menu->exec(view->viewport()->mapToGlobal(pos));
    });
}
