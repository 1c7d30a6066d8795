/*
 * Turns a view's row or a bare path into a MenuEntry, and defines the actions that work on such an
 * entry. An action's constructor chooses its title and icon, then connects its trigger to a lambda
 * holding a copy of the pane's context and a function from entrySource. When triggered, the lambda
 * asks that function for the entry, reports a selection error through the context if it can't be
 * used, and otherwise hands the path to a shell, clipboard or item helper. The view must therefore
 * still exist at the trigger, which is why it is also the receiver of the connections.
 */
#include "contextactions.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTreeWidget>

#include <algorithm>
#include <functional>

#include "filedb/filedb.h"
#include "items/itemfileinfo.h"
#include "items/iteml.h"
#include "items/itemr.h"
#include "items/itemsymlink.h"
#include "support/fileutil.h"
#include "support/shell.h"
#include "views/panecontext.h"
#include "views/uieventbus.h"

namespace {
// Free functions and lambdas have no class of their own to translate in, so their texts are looked
// up under the "QAction" context.
QString tr(const char* text)
{
    return QCoreApplication::translate("QAction", text);
}

void showSelectionError(const PaneContext& context)
{
    context.error(tr("選択アイテムエラー"), 10000);
}

// What an entry works on when triggered: the entry it was built for, or
// else view's first selected row at that moment.
std::function<MenuEntry()> entrySource(QWidget* view, const MenuEntry& fixed)
{
    // The fixed entry is copied into the function, so later changes of the selection don't reach
    // it. The other function keeps the bare view pointer and reads the selection afresh at each
    // call.
    if (fixed.isValid())
        return [fixed] { return fixed; };
    return [view] { return selectedEntry(view); };
}

// Reads the entry while the menu is being built, to choose a title. An invalid entry counts as no
// file and so gets the folder wording.
bool isFileEntry(QWidget* view, const MenuEntry& fixed)
{
    const MenuEntry entry = entrySource(view, fixed)();
    return entry.isValid() && entry.info.isFile();
}

// Starts editing the name of view's first selected row in place.
void editSelectedName(QWidget* view)
{
    // A QTreeWidget is a QAbstractItemView too, so it has to be tried before the general case
    // below.
    if (auto* tree = qobject_cast<QTreeWidget*>(view)) {
        const QList<QTreeWidgetItem*> selected = tree->selectedItems();
        if (!selected.isEmpty())
            tree->editItem(selected.first(), 0);
        return;
    }
    auto* items = qobject_cast<QAbstractItemView*>(view);
    if (!items || !items->selectionModel())
        return;
    // selectedRows() gives column 0 of the rows that are selected across their whole width, so the
    // editor opens in the first column.
    QModelIndexList rows = items->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // Qt promises no order for the selected rows. With rows 7, 2 and 5 selected, sorting makes row
    // 2 the first, the same row selectedEntry() picks.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    items->setCurrentIndex(rows.first());
    items->edit(rows.first());
}

// On Windows the icon of the file manager (explorer.exe), as the shell shows
// it. Elsewhere there is no such program file: the icon theme's standard
// "open" action icon, or its file manager icon.
QIcon openIcon()
{
    // Outside Windows a path starting with "C:" is relative and could match something below the
    // working directory. The isAbsolute() test rules that out.
    const QFileInfo explorer(QStringLiteral("C:/Windows/explorer.exe"));
    if (explorer.isAbsolute() && explorer.exists())
        return fileIcon(explorer.filePath());
    return QIcon::fromTheme(QStringLiteral("document-open"), QIcon::fromTheme(QStringLiteral("system-file-manager")));
}
} // namespace

MenuEntry entryOf(QTreeWidgetItem* row)
{
    MenuEntry entry;
    // The cast gives null both for a null row and for a row of another class. Either way the entry
    // stays without a path and is invalid.
    auto* item = dynamic_cast<ItemFileInfo*>(row);
    if (!item)
        return entry;
    entry.path = item->fullPath;
    entry.info = item->info.info;
    if (auto* link = dynamic_cast<ItemSymLink*>(item)) {
        entry.linkRow = true;
        entry.linkTarget = link->targetPath;
    }
    // These marks decide later what ActionRename does: an editable row opens its editor, while a
    // folder tree or link row that isn't editable is left alone.
    entry.folderTreeRow = dynamic_cast<ItemL*>(item) != nullptr;
    entry.editable = item->flags() & Qt::ItemIsEditable;
    return entry;
}

// The path's existence is not checked, so a file that has gone still gives a valid entry. The row
// marks keep their false defaults, which leads ActionRename to its input box.
MenuEntry entryOfPath(const QString& path)
{
    MenuEntry entry;
    entry.path = path;
    if (!path.isEmpty())
        entry.info = QFileInfo(path);
    return entry;
}

MenuEntry entryAt(QAbstractItemView* view, const QModelIndex& index)
{
    Q_UNUSED(view);
    if (!index.isValid())
        return MenuEntry();
    MenuEntry entry;
    entry.path = index.data(ItemR::PathRole).toString();
    if (entry.path.isEmpty())
        return entry;
    entry.info = QFileInfo(entry.path);
    // The flag is read from column 0 of the row, so a click on any other column gives the same
    // answer as a click on the name.
    entry.editable = index.sibling(index.row(), 0).flags() & Qt::ItemIsEditable;
    return entry;
}

MenuEntry selectedEntry(QWidget* view)
{
    // Tree widgets go first here as well: their rows are read as items by entryOf(), not through
    // ItemR::PathRole.
    if (auto* tree = qobject_cast<QTreeWidget*>(view)) {
        const QList<QTreeWidgetItem*> selected = tree->selectedItems();
        return selected.isEmpty() ? MenuEntry() : entryOf(selected.first());
    }
    auto* items = qobject_cast<QAbstractItemView*>(view);
    if (!items || !items->selectionModel())
        return MenuEntry();
    QModelIndexList rows = items->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return MenuEntry();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    return entryAt(items, rows.first());
}

// Null for the view of a plain model, even with rows selected. ActionRename relies on this to fall
// back to renaming by path.
ItemFileInfo* selectedFileItem(QWidget* view)
{
    auto* tree = qobject_cast<QTreeWidget*>(view);
    if (!tree)
        return nullptr;
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    return dynamic_cast<ItemFileInfo*>(selected.first());
}

ActionOpenFile::ActionOpenFile(QWidget* view, const PaneContext& context, const MenuEntry& fixed)
    : QAction(openIcon(), tr("開く"))
{
    // With the view as receiver, the connection ends when the view is destroyed, so the lambda
    // can't run with a dangling view pointer.
    connect(this, &QAction::triggered, view, [context, entryNow = entrySource(view, fixed)] {
        const MenuEntry entry = entryNow();
        if (!entry.isValid()) {
            showSelectionError(context);
            return;
        }
        ItemFileInfo::openFileAt(entry.path);
    });
}

// The title is settled at construction, whereas the entry is read again at the trigger unless it
// is fixed.
ActionShowInExplorer::ActionShowInExplorer(QWidget* view, const PaneContext& context, const MenuEntry& fixed)
    : QAction(isFileEntry(view, fixed) ? tr("ファイルの場所を開く") : tr("フォルダの場所を開く"))
{
    connect(this, &QAction::triggered, view, [context, entryNow = entrySource(view, fixed)] {
        const MenuEntry entry = entryNow();
        if (!entry.isValid()) {
            showSelectionError(context);
            return;
        }
        PathInfo location;
        location.info = entry.info;
        location.path = entry.path;
        ItemFileInfo::openLocationOf(location);
    });
}

ActionCopyPathName::ActionCopyPathName(QWidget* view, const PaneContext& context, const MenuEntry& fixed)
    : QAction(
        isFileEntry(view, fixed) ? tr("ファイル名をクリップボードにコピー") : tr("フォルダ名をクリップボードにコピー"))
{
    connect(this, &QAction::triggered, view, [context, entryNow = entrySource(view, fixed)] {
        const MenuEntry entry = entryNow();
        if (!entry.isValid()) {
            showSelectionError(context);
            return;
        }
        QGuiApplication::clipboard()->setText(fileName(entry.path), QClipboard::Clipboard);
    });
}

ActionCopyFullPathName::ActionCopyFullPathName(QWidget* view, const PaneContext& context, const MenuEntry& fixed)
    : QAction(tr("フルパスをクリップボードにコピー"))
{
    connect(this, &QAction::triggered, view, [context, entryNow = entrySource(view, fixed)] {
        const MenuEntry entry = entryNow();
        if (!entry.isValid()) {
            showSelectionError(context);
            return;
        }
        QGuiApplication::clipboard()->setText(entry.path, QClipboard::Clipboard);
    });
}

Action_ShowTargetPath::Action_ShowTargetPath(QWidget* view, const PaneContext& context, const MenuEntry& fixed)
    : QAction(tr("ターゲットパスのアイテムを選択"))
{
    connect(this, &QAction::triggered, view, [context, entryNow = entrySource(view, fixed)] {
        const MenuEntry entry = entryNow();
        // An invalid entry has linkRow false, so this one test covers a missing selection as well
        // as a row that is no link.
        if (!entry.linkRow) {
            showSelectionError(context);
            return;
        }
        context.selectPath(entry.linkTarget);
    });
}

Action_LnkFile::Action_LnkFile(QWidget* view, const PaneContext& context, const QString& target, const MenuEntry& fixed)
    : QAction(fileIcon(target), baseName(target))
{
    connect(this, &QAction::triggered, view, [context, target, entryNow = entrySource(view, fixed)] {
        const MenuEntry entry = entryNow();
        if (!entry.isValid()) {
            showSelectionError(context);
            return;
        }
        // The program runs in the entry's folder; ours stays where it is.
        shellOpen(target, entry.path, parentPath(entry.path));
    });
}

ActionDelete* ActionDelete::create(QWidget* view, const PaneContext& context, const MenuEntry& fixed)
{
    // The check is made while the menu is being built, so a drive root gets no delete entry at
    // all. Callers have to handle the null.
    const MenuEntry entry = entrySource(view, fixed)();
    if (!entry.isValid() || entry.info.isRoot())
        return nullptr;
    return new ActionDelete(view, context, fixed);
}

ActionDelete::ActionDelete(QWidget* view, const PaneContext& context, const MenuEntry& fixed)
    : QAction(QIcon(QStringLiteral(":/res/icon/garbageCan.png")), tr("削除"))
{
    connect(this, &QAction::triggered, view, [context, entryNow = entrySource(view, fixed)] {
        const MenuEntry chosen = entryNow();
        if (!chosen.isValid()) {
            showSelectionError(context);
            return;
        }
        const QString path = chosen.path;
        // Read before it goes: a folder's records go with it.
        const QFileInfo entry(path);
        // isDir() follows links, so a link to a folder would count as a folder. The second test
        // makes it count as a plain entry, since only the link goes.
        const bool isFolder = entry.isDir() && !entry.isSymLink();
        QString reason;
        const int code = moveToTrash(path, false, &reason);
        // Cancelling and -1 have their own messages, so both are tested before the general test
        // for a non-zero code.
        if (code == kTrashCancelled) {
            // The user said no: nothing went wrong.
            context.info(tr("ごみ箱への移動をやめました: ") + path, 5000);
            return;
        }
        if (code == -1) {
            context.error(tr("見つからないため、ごみ箱に移動できませんでした: ") + path, 10000);
            return;
        }
        if (code != 0) {
            // Without a text from the system the code itself is shown: code 5 gives "エラーコード 5".
            if (reason.isEmpty())
                reason = tr("エラーコード %1").arg(code);
            // Both values go into one arg() call, so a "%2" inside the path is not taken for a
            // placeholder.
            context.error(tr("ごみ箱に移動できませんでした: %1 (%2)").arg(path, reason), 10000);
            return;
        }
        // The folders above it no longer hold what was counted of it.
        FileDB::removeEntry(path, isFolder);
        // Sent after the records are updated, so a receiver that reads them finds the entry
        // already gone. A context may come without a bus.
        if (context.bus)
            emit context.bus->deleteItem(path);
        context.info(tr("ごみ箱に移動しました: ") + path, 5000);
    });
}

ActionRename::ActionRename(QWidget* view, const PaneContext& context, const MenuEntry& fixed)
    : QAction(tr("名前の変更"))
{
    connect(this, &QAction::triggered, view, [view, context, entryNow = entrySource(view, fixed)] {
        const MenuEntry entry = entryNow();
        if (!entry.isValid()) {
            showSelectionError(context);
            return;
        }
        // The file list's rows are edited in place; the treemap's block (a
        // bare entry) asks for the new name in a box. The folder tree and the
        // link list rename nothing.
        if (entry.editable) {
            // Works from the view's selection, not from the entry, because the editor needs a row
            // of the view.
            editSelectedName(view);
            return;
        }
        if (entry.folderTreeRow || entry.linkRow)
            return;
        const QString oldName = visibleName(fileName(entry.path));
        bool ok = false;
        const QString newName = QInputDialog::getText(
            view->window(), tr("名前の変更"), tr("新しい名前:"), QLineEdit::Normal, oldName, &ok);
        // ok is false when the box was cancelled. An unchanged name needs no renaming either.
        if (!ok || newName == oldName)
            return;
        // If the view has a selected tree item, the rename goes through that item; otherwise the
        // path alone is renamed.
        if (ItemFileInfo* item = selectedFileItem(view)) {
            item->renameTo(newName);
            return;
        }
        // renameEntry takes the path by pointer and the entry is const, so it is given a local
        // copy.
        QString path = entry.path;
        ItemFileInfo::renameEntry(&path, newName);
    });
}

ActionShowProperty::ActionShowProperty(QWidget* view, const PaneContext& context, const MenuEntry& fixed)
    : QAction(tr("プロパティ"))
{
    connect(this, &QAction::triggered, view, [context, entryNow = entrySource(view, fixed)] {
        const MenuEntry entry = entryNow();
        if (!entry.isValid()) {
            showSelectionError(context);
            return;
        }
        showProperties(entry.path);
    });
}
