/*
 * Turns a drive into the texts that stand for it (root, key, file names, row label) and reads a
 * drive back out of a path or cache file name. The functions share no state, but the cache name
 * must round-trip: 'C' gives "C_drive.cache", and driveOfCacheFile takes the 'C' back from its
 * first character.
 */
#include "drive.h"

#include <QDir>
#include <QFileInfo>

QString driveRoot(QChar drive)
{
#ifdef Q_OS_WIN
    return QStringLiteral("%1:/").arg(drive);
#else
    if (drive == QLatin1Char('/'))
        return QStringLiteral("/");
    return QStringLiteral("%1:/").arg(drive);
#endif
}

QChar driveOf(const QString& path)
{
    return path.isEmpty() ? QChar() : path.at(0);
}

QString driveKey(QChar drive)
{
    return QStringLiteral("%1:").arg(drive);
}

QChar defaultDrive()
{
#ifdef Q_OS_WIN
    return QLatin1Char('C');
#else
    return QLatin1Char('/');
#endif
}

QString cacheFileName(QChar drive)
{
    // A file name cannot contain '/', so this drive gets a word instead.
    if (drive == QLatin1Char('/'))
        return QStringLiteral("root_drive.cache");
    return QStringLiteral("%1_drive.cache").arg(drive);
}

QString allocFileName(QChar drive)
{
    if (drive == QLatin1Char('/'))
        return QStringLiteral("root_drive.alloc");
    return QStringLiteral("%1_drive.alloc").arg(drive);
}

QChar driveOfCacheFile(const QString& fileName)
{
    // Without this case the first character would give 'r'.
    if (fileName == QLatin1String("root_drive.cache"))
        return QLatin1Char('/');
    return driveOf(fileName);
}

QString driveRootText(const QString& label, QChar drive)
{
    if (drive == QLatin1Char('/'))
        return QStringLiteral("%1 (%2)").arg(label, QString(drive));
    return QStringLiteral("%1 (%2:)").arg(label, QString(drive));
}

QStringList pathPartsKeepDrive(const QString& path)
{
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // SkipEmptyParts has dropped the empty part before a leading slash; putting it back keeps "/a"
    // apart from "a".
    if (path.startsWith(QLatin1Char('/')))
        parts.prepend(QString());
    return parts;
}

QStringList drivePaths()
{
    QStringList result;
    const QFileInfoList drives = QDir::drives();
    for (const QFileInfo& info : drives)
        result.append(info.absoluteFilePath());
    return result;
}
