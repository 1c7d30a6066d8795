/*
 * Checks the type by path, then opens the file; *size is written only on success, *reason only on
 * failure.
 */
#include "support/regularfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

bool openRegularFile(QFile& file, const QString& path, qint64* size, QString* reason)
{
    const QFileInfo info(path);
    // Also false for a folder or a missing entry.
    if (!info.isFile()) {
        *reason = QCoreApplication::translate("ReplacingFile", "通常のファイルではありません");
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return false;
    }
    *size = file.size();
    return true;
}
