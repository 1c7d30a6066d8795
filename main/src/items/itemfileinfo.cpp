#include "itemfileinfo.h"

#include <QRegularExpression>

#include "filedb/filedb.h"
#include "support/fileutil.h"
#include "support/report.h"

ItemFileInfo::ItemFileInfo(QTreeWidget* treeView, const QString& path)
    : fullPath(path)
    , info(path)
    , ownerView(treeView)
{
}

ItemFileInfo::ItemFileInfo(QTreeWidget* treeView, const QFileInfo& fileInfo, const QString& path)
    : fullPath(path)
    , ownerView(treeView)
{
    info.info = fileInfo;
    info.path = path;
}

ItemFileInfo::~ItemFileInfo() = default;

bool ItemFileInfo::openFile()
{
    return openFileAt(fullPath);
}

bool ItemFileInfo::openLocation()
{
    PathInfo entry = info;
    entry.path = fullPath; // a rename changes the path, not the file information
    return openLocationOf(entry);
}

bool ItemFileInfo::launchFile()
{
    return launchFileAt(fullPath);
}

bool ItemFileInfo::renameTo(const QString& newName)
{
    return renameEntry(&fullPath, newName);
}

bool ItemFileInfo::openFileAt(const QString& fullPath)
{
    if (isFile(fullPath) || isDir(fullPath)) {
        openLocalFile(fullPath);
        return true;
    }
    reportError(QStringLiteral("見つからないため、開けませんでした: ") + fullPath);
    return false;
}

bool ItemFileInfo::openLocationOf(const PathInfo& info)
{
    const QString& fullPath = info.path;
    if (info.info.isDir() || info.info.isRoot()) {
        if (!isDir(fullPath))
            return false;
        openLocalFile(fullPath);
        return true;
    }
    if (info.info.isFile()) {
        const QString folder = parentPath(fullPath);
        if (!isDir(folder))
            return false;
        openLocalFile(folder);
        return true;
    }
    return true;
}

bool ItemFileInfo::launchFileAt(const QString& fullPath)
{
    if (isFile(fullPath)) {
        openLocalFile(fullPath);
        return true;
    }
    reportError(QStringLiteral("ファイルが見つかりません: ") + fullPath);
    return false;
}

bool ItemFileInfo::renameEntry(QString* path, const QString& newName)
{
    const QString fullPath = *path;
    QString folder = parentPath(fullPath);
    folder.remove(QRegularExpression(QStringLiteral("/$")));
    const QString newPath = QStringLiteral("%1/%2").arg(folder, newName);
    // A link row's text carries its target path; a separator in the name would
    // otherwise rename the entry to whatever follows the last one. A backslash
    // separates names on Windows only: elsewhere it is a name's own character.
    bool validName = !newName.isEmpty() && newName != QLatin1String(".") && newName != QLatin1String("..")
        && !newName.contains(QLatin1Char('/'));
#if defined(Q_OS_WIN)
    validName = validName && !newName.contains(QLatin1Char('\\'));
#endif
    if (validName && renamePath(fullPath, newPath)) {
        // The stored sizes of a renamed folder (and of all below it) follow it.
        FileDB::renameEntry(fullPath, newPath);
        *path = newPath;
        reportInfo(QStringLiteral("リネームしました: ") + visibleName(newPath), 5000);
        return true;
    }
    reportError(QStringLiteral("リネーム出来ませんでした: ") + visibleName(newPath), 10000);
    return false;
}
