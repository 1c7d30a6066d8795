#include "actiondeletepermanently.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>

#include "filedb/filedb.h"
#include "items/itemfileinfo.h"
#include "support/permanentdelete.h"
#include "support/shell.h"
#include "views/contextactions.h"
#include "views/uieventbus.h"
#include "window/uistatusbar.h"

ActionDeletePermanently* ActionDeletePermanently::create(QWidget* view)
{
    ItemFileInfo* item = selectedFileItem(view);
    if (!item || item->info.info.isRoot())
        return nullptr;
    return new ActionDeletePermanently(view);
}

ActionDeletePermanently::ActionDeletePermanently(QWidget* view)
    : QAction(QIcon(QStringLiteral(":/res/icon/garbageCan.png")), tr("完全に削除"))
{
    setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    connect(this, &QAction::triggered, view, [view] {
        ItemFileInfo* item = selectedFileItem(view);
        if (!item) {
            UIStatusBar::showError(tr("選択アイテムエラー"), 10000);
            return;
        }
        const QString path = item->fullPath;
        const QFileInfo entry(path);
        const bool isFolder = entry.isDir() && !entry.isSymLink();
        QString reason;
        const int code = deletePermanently(path, false, &reason);
        if (code == kTrashCancelled) {
            UIStatusBar::showInfo(tr("削除をやめました: ") + path, 5000);
            return;
        }
        if (code == -1) {
            UIStatusBar::showError(tr("見つからないため、削除できませんでした: ") + path, 10000);
            return;
        }
        if (code != 0) {
            // Part of a folder may be gone: its totals are read again below.
            UIStatusBar::showError(tr("削除できませんでした: %1 (%2)").arg(path, reason), 10000);
            if (!QFileInfo::exists(path))
                FileDB::removeEntry(path, isFolder);
            return;
        }
        FileDB::removeEntry(path, isFolder);
        emit UIEventBus::instance()->deleteItem(path);
        UIStatusBar::showInfo(tr("完全に削除しました: ") + path, 5000);
    });
}
