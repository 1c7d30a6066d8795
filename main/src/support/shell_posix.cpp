#include "shell.h"

#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QUrl>

#include "support/fileutil.h"

int moveToTrash(const QString& path, bool)
{
    if (!isDir(path) && !isFile(path))
        return -1;
    return QFile::moveToTrash(path) ? 0 : 1;
}

QString volumeLabel(const QString& rootPath)
{
    return QStorageInfo(rootPath).name();
}

QString fileTypeName(const QString&)
{
    return QString();
}

QIcon fileIcon(const QString&)
{
    return QIcon();
}

QString readJunctionTarget(const QString&)
{
    return QString();
}

void shellOpen(const QString& file, const QString& parameters, const QString& workingDir)
{
    QProcess::startDetached(file, { parameters }, workingDir);
}

void openLocalFile(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void showProperties(const QString&)
{
}
