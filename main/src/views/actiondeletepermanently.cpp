/*
 * Builds the action that deletes the selected entry for good and reports how it went. The row is
 * checked when the action is built and looked up again when it is triggered. After a full deletion
 * the folder database drops the entry first and the window's bus, if there is one, is told next.
 */
#include "actiondeletepermanently.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>

#include "filedb/filedb.h"
#include "items/itemfileinfo.h"
#include "support/permanentdelete.h"
#include "support/shell.h"
#include "views/contextactions.h"
#include "views/panecontext.h"
#include "views/uieventbus.h"

ActionDeletePermanently* ActionDeletePermanently::create(QWidget* view, const PaneContext& context)
{
    const MenuEntry entry = selectedEntry(view);
    if (!entry.isValid() || entry.info.isRoot())
        return nullptr;
    return new ActionDeletePermanently(view, context);
}

ActionDeletePermanently::ActionDeletePermanently(QWidget* view, const PaneContext& context)
    : QAction(QIcon(QStringLiteral(":/res/icon/garbageCan.png")), tr("完全に削除"))
{
    setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    connect(this, &QAction::triggered, view, [view, context] {
        // The selection can differ from the one create() saw, so it must be tested again.
        const MenuEntry chosen = selectedEntry(view);
        if (!chosen.isValid()) {
            context.error(tr("選択アイテムエラー"), 10000);
            return;
        }
        const QString path = chosen.path;
        const QFileInfo entry(path);
        // Read before the deletion, since afterwards the path can no longer tell what it was. A
        // link to a folder counts as a plain entry.
        const bool isFolder = entry.isDir() && !entry.isSymLink();
        QString reason;
        const int code = deletePermanently(path, false, &reason);
        if (code == kTrashCancelled) {
            context.info(tr("削除をやめました: ") + path, 5000);
            return;
        }
        if (code == -1) {
            context.error(tr("見つからないため、削除できませんでした: ") + path, 10000);
            return;
        }
        if (code != 0) {
            // Part of a folder may be gone: its totals are read again below.
            context.error(tr("削除できませんでした: %1 (%2)").arg(path, reason), 10000);
            if (!QFileInfo::exists(path))
                FileDB::removeEntry(path, isFolder);
            return;
        }
        FileDB::removeEntry(path, isFolder);
        if (context.bus)
            emit context.bus->deleteItem(path);
        context.info(tr("完全に削除しました: ") + path, 5000);
    });
}
