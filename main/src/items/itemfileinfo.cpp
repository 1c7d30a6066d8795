#include "itemfileinfo.h"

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
    if (isFile(fullPath) || isDir(fullPath)) {
        openLocalFile(fullPath);
        return true;
    }
    reportError(QStringLiteral("openFile: 処理出来ませんでした") + fullPath);
    return false;
}

bool ItemFileInfo::openLocation()
{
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

bool ItemFileInfo::launchFile()
{
    if (isFile(fullPath)) {
        openLocalFile(fullPath);
        return true;
    }
    reportError(QStringLiteral("ファイルが見つかりません: ") + fullPath);
    return false;
}
