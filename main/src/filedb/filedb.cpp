#include "filedb.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include "support/drive.h"

namespace {
FileDB theFileDB;
QMutex registryMutex;
QHash<QChar, DriveCache> registry;
} // namespace

struct FileDB::Impl {
};

FileDB::FileDB() = default;
FileDB::~FileDB() = default;

FileDB* FileDB::instance()
{
    return &theFileDB;
}

void FileDB::init()
{
    emit theFileDB.signal_startFileLoad();
    emit theFileDB.signal_completeFileLoad();
}

qint64 FileDB::folderSize(const QString& path)
{
    QMutexLocker lock(&registryMutex);
    return registry[driveOf(path)].sizeOf(path).total;
}

DriveCache FileDB::driveCache(QChar drive)
{
    QMutexLocker lock(&registryMutex);
    return registry[drive];
}

void FileDB::addLink(const QString& linkPath, const QString& targetPath)
{
    QMutexLocker lock(&registryMutex);
    registry[driveOf(linkPath)].addLink(linkPath, targetPath);
}

QStringList FileDB::linksTo(const QString& targetPath)
{
    QMutexLocker lock(&registryMutex);
    QStringList result;
    for (auto it = registry.cbegin(); it != registry.cend(); ++it) {
        for (auto l = it->links.cbegin(); l != it->links.cend(); ++l) {
            if (l.value() == targetPath)
                result.append(l.key());
        }
    }
    return result;
}

void FileDB::analize(const QString&)
{
}
