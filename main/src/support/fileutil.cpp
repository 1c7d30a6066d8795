#include "fileutil.h"

#include <QDataStream>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>

#include "support/logging.h"

bool loadJson(const QString& path, const JsonReader& reader)
{
    if (!isFile(path))
        return false;
    const QByteArray bytes = readAllBytes(path);
    if (bytes.isEmpty())
        return false;
    // A parse error yields an empty object, which the reader sees as "all keys absent".
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    reader(object);
    return true;
}

void saveJson(const QString& path, const JsonWriter& writer)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcSupport, "Couldn't open save.json");
        return;
    }
    QJsonObject object;
    writer(object);
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    if (!file.commit())
        qCWarning(lcSupport, "Couldn't open save.json");
}

void loadBinary(const QString& path, const StreamCallback& callback)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly); // a failed open still runs the callback on a dry stream
    QDataStream stream(&file);
    try {
        callback(stream);
    } catch (...) {
        file.close();
        throw;
    }
}

void saveBinary(const QString& path, const StreamCallback& callback)
{
    makePath(parentPath(path));
    QSaveFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    QDataStream stream(&file);
    callback(stream);
    // Only a complete write replaces the old file; anything else leaves it whole.
    if (opened && stream.status() == QDataStream::Ok)
        file.commit();
    else if (opened)
        file.cancelWriting();
}

QByteArray readAllBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString readText(const QString& path, int encoding)
{
    if (!isFile(path))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&file);
    if (encoding == 1 || encoding == 2)
        stream.setCodec("UTF-8");
    else if (encoding == 3)
        stream.setCodec("Shift-JIS");
    return stream.readAll();
}

void forEachEntry(
    const QString& folder, const QString& nameFilter, QDir::Filters filters, int recursive, const EntryVisitor& visitor)
{
    const QStringList patterns = nameFilter.split(QLatin1Char(';'));
    const QDirIterator::IteratorFlags flags = recursive == 1
        ? (QDirIterator::Subdirectories | QDirIterator::FollowSymlinks)
        : QDirIterator::IteratorFlags(QDirIterator::FollowSymlinks);
    QDirIterator it(folder, patterns, filters, flags);
    while (it.hasNext()) {
        if (!visitor(it.next()))
            return;
    }
}

void forEachDir(const QString& folder, const QString& nameFilter, int recursive, QDir::Filters extraFilters,
    const EntryVisitor& visitor)
{
    forEachEntry(folder, nameFilter, extraFilters | QDir::Dirs | QDir::NoDotAndDotDot, recursive, visitor);
}

void forEachFile(const QString& folder, const QString& nameFilter, int recursive, QDir::Filters extraFilters,
    const EntryVisitor& visitor)
{
    forEachEntry(folder, nameFilter, extraFilters | QDir::Files, recursive, visitor);
}

QStringList listDirs(const QString& folder, const QString& nameFilter, int recursive, QDir::Filters extraFilters)
{
    QStringList result;
    forEachDir(folder, nameFilter, recursive, extraFilters, [&result](const QString& path) {
        result.append(path);
        return true;
    });
    return result;
}

QStringList listFiles(const QString& folder, const QString& nameFilter, int recursive, QDir::Filters extraFilters)
{
    QStringList result;
    forEachFile(folder, nameFilter, recursive, extraFilters, [&result](const QString& path) {
        result.append(path);
        return true;
    });
    return result;
}

bool isDir(const QString& path)
{
    return QFileInfo(path).isDir();
}

bool isFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

void makePath(const QString& path)
{
    // An empty path names no folder (a bare file name's parent): nothing to make.
    if (path.isEmpty() || isDir(path))
        return;
    QDir dir;
    // Relative paths get their missing levels too, so a file two folders
    // below the working directory can be saved.
    {
        const QStringList parts = path.split(QLatin1Char('/'));
        QString prefix;
        for (int i = 0; i < parts.size(); ++i) {
            prefix = i == 0 ? parts.at(0) : prefix + QLatin1Char('/') + parts.at(i);
            if (prefix.isEmpty() || parts.at(i).isEmpty())
                continue;
            if (!isDir(prefix))
                dir.mkdir(prefix);
        }
    }
    dir.mkdir(path);
}

bool renamePath(const QString& oldPath, const QString& newPath)
{
    if (isDir(oldPath)) {
        QDir parent(parentPath(oldPath));
        return parent.rename(fileName(oldPath), fileName(newPath));
    }
    if (isFile(oldPath))
        return QFile::rename(oldPath, newPath);
    return false;
}

QString fileName(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.fileName();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString parentPath(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.absoluteDir().path();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString baseName(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.baseName();
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.left(dot);
}

QString currentDir()
{
    return QDir(QDir::currentPath()).canonicalPath();
}

QString toNativePath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    QString result = path;
    result.replace(QLatin1Char('/'), QDir::separator());
    return result;
}

QString toSlashPath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    QString result = path;
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}
