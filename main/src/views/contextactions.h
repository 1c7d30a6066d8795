#pragma once

#include <QAction>
#include <QFileInfo>
#include <QString>

class ItemFileInfo;
class QAbstractItemView;
class QModelIndex;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
struct PaneContext;

// The entries of the context menu. Each is built for one view and works on
// the entry it is given (fixed: a block of the treemap, a row of the largest
// files), or else on the view's first selected row at the moment it is
// triggered, and tells the user and the other panes through the context of
// the pane that shows them. They are created without a parent; the menu
// that shows them owns them.

// What the menu and its entries know of a row: the entry's path and what
// the row allows. A row of a tree widget is an ItemFileInfo; a row of a
// model's view gives its path under ItemR::PathRole.
struct MenuEntry {
    QString path;
    // The entry's file information as the row has it.
    QFileInfo info;
    // A row of the link list: the folder its link leads to.
    bool linkRow = false;
    QString linkTarget;
    // A row of the folder tree: nothing is renamed from there.
    bool folderTreeRow = false;
    // The row's name is edited in place in its view.
    bool editable = false;

    bool isValid() const { return !path.isEmpty(); }
};

// The entry of the file or folder at path, a row of no tree widget.
MenuEntry entryOfPath(const QString& path);
// The entry of a tree widget's row (invalid for a row that is no entry).
MenuEntry entryOf(QTreeWidgetItem* row);
// The entry of the row at index of a model's view (not a tree widget).
MenuEntry entryAt(QAbstractItemView* view, const QModelIndex& index);
// The entry of view's first selected row (invalid when none).
MenuEntry selectedEntry(QWidget* view);
// The first selected row of view as a file item (tree widgets), or null.
ItemFileInfo* selectedFileItem(QWidget* view);

// "開く": opens the entry with its associated program.
class ActionOpenFile : public QAction {
public:
    ActionOpenFile(QWidget* view, const PaneContext& context, const MenuEntry& fixed = MenuEntry());
};

// "ファイルの場所を開く" / "フォルダの場所を開く": opens the folder.
class ActionShowInExplorer : public QAction {
public:
    ActionShowInExplorer(QWidget* view, const PaneContext& context, const MenuEntry& fixed = MenuEntry());
};

// Copies the entry's name to the clipboard.
class ActionCopyPathName : public QAction {
public:
    ActionCopyPathName(QWidget* view, const PaneContext& context, const MenuEntry& fixed = MenuEntry());
};

// Copies the entry's full path ("/" separators) to the clipboard.
class ActionCopyFullPathName : public QAction {
public:
    ActionCopyFullPathName(QWidget* view, const PaneContext& context, const MenuEntry& fixed = MenuEntry());
};

// On a link-list row: selects the link's target folder.
class Action_ShowTargetPath : public QAction {
public:
    Action_ShowTargetPath(QWidget* view, const PaneContext& context, const MenuEntry& fixed = MenuEntry());
};

// One program of the send-to folder: starts it with the entry's path.
class Action_LnkFile : public QAction {
public:
    Action_LnkFile(
        QWidget* view, const PaneContext& context, const QString& target, const MenuEntry& fixed = MenuEntry());
};

// "削除": moves the entry to the trash after asking.
class ActionDelete : public QAction {
public:
    // Null when there is no row to delete or the row is a drive root.
    static ActionDelete* create(QWidget* view, const PaneContext& context, const MenuEntry& fixed = MenuEntry());

private:
    ActionDelete(QWidget* view, const PaneContext& context, const MenuEntry& fixed);
};

// "名前の変更": in-place editing of the row's name where rows are editable.
class ActionRename : public QAction {
public:
    ActionRename(QWidget* view, const PaneContext& context, const MenuEntry& fixed = MenuEntry());
};

// "プロパティ": the entry's properties dialog.
class ActionShowProperty : public QAction {
public:
    ActionShowProperty(QWidget* view, const PaneContext& context, const MenuEntry& fixed = MenuEntry());
};
