#include "permanentdelete.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/fileutil.h"
#include "support/ishellprompt.h"
#include "support/shell.h"

int deletePermanently(const QString& path, bool silent, QString* reason)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return -1;
    if (!silent) {
        IShellPrompt* asker = shellPrompt();
        if (!asker || !asker->confirmDelete(path))
            return kTrashCancelled;
    }
    // A link goes as itself, whatever it points to.
    if (info.isDir() && !info.isSymLink()) {
        // Never follows a link inside: links are removed as entries.
        if (QDir(path).removeRecursively())
            return 0;
        if (reason)
            *reason = QStringLiteral("削除できない項目が残りました（アクセス権を確認してください）");
        return kTrashFailed;
    }
    QFile file(path);
    if (file.remove())
        return 0;
    if (reason)
        *reason = file.errorString();
    return kTrashFailed;
}
