#include "drivecache.h"

#include <QDataStream>
#include <QtDebug>

#include "filedb/filedb.h"
#include "support/drive.h"
#include "support/fileutil.h"

FolderSize DriveCache::sizeOf(const QString& path) const
{
    return sizes.value(path);
}

void DriveCache::setSize(const QString& path, qint64 total, qint64 files)
{
    sizes.insert(path, FolderSize { total, files });
}

void DriveCache::addLink(const QString& linkPath, const QString& targetPath)
{
    qDebug() << QStringLiteral("in: %1 : %2").arg(linkPath, targetPath);
    links.insert(linkPath, targetPath);
}

bool DriveCache::isEmpty() const
{
    return sizes.isEmpty() && links.isEmpty();
}

QDataStream& operator<<(QDataStream& stream, const DriveCache&)
{
    return stream;
}

QDataStream& operator>>(QDataStream& stream, DriveCache&)
{
    return stream;
}

void saveCache(const DriveCache& cache, QChar drive)
{
    saveBinary(cacheFileName(drive), [&cache](QDataStream& stream) { stream << cache; });
}

void loadCache(DriveCache& cache, const QString& path)
{
    try {
        loadBinary(path, [&cache](QDataStream& stream) { stream >> cache; });
    } catch (int) {
        emit FileDB::instance()->signal_errorCache(fileName(path));
    }
}
