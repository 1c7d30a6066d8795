#pragma once

// Small helpers for tests that work on real files in a temporary folder.

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace testutil {

// Makes every missing folder of path (absolute or relative to base).
inline QString mkdirs(const QString& base, const QString& rel)
{
    const QString path = rel.isEmpty() ? base : base + QLatin1Char('/') + rel;
    QDir().mkpath(path);
    return path;
}

// A file of exactly `size` bytes (sparse), optionally with a modified time.
inline QString mkfile(const QString& base, const QString& rel, qint64 size = 0, const QDateTime& modified = QDateTime())
{
    const QString path = base + QLatin1Char('/') + rel;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
        qFatal("testutil: cannot make %s", qPrintable(path));
    if (modified.isValid())
        f.setFileTime(modified, QFileDevice::FileModificationTime);
    f.close();
    return path;
}

// A file of `size` bytes really written, so that it takes space on the disk.
inline QString mkfilled(const QString& base, const QString& rel, qint64 size)
{
    const QString path = base + QLatin1Char('/') + rel;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("testutil: cannot make %s", qPrintable(path));
    const QByteArray block(64 * 1024, 'd');
    for (qint64 left = size; left > 0; left -= block.size()) {
        if (f.write(block.constData(), std::min<qint64>(left, block.size())) < 0)
            qFatal("testutil: cannot write %s", qPrintable(path));
    }
    f.close();
    return path;
}

inline QString mklink(const QString& target, const QString& base, const QString& rel)
{
    const QString path = base + QLatin1Char('/') + rel;
    if (!QFile::link(target, path))
        qFatal("testutil: cannot link %s", qPrintable(path));
    return path;
}

// The size lstat gives for an entry (a link's own, not its target's).
inline qint64 lstatSize(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        qFatal("testutil: cannot lstat %s", qPrintable(path));
    return qint64(st.st_size);
}

inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Switches the process to a fresh working folder for one test and back after.
class WorkDir {
public:
    WorkDir()
        : m_old(QDir::currentPath())
    {
        QDir::setCurrent(m_dir.path());
    }
    ~WorkDir() { QDir::setCurrent(m_old); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_old;
};

} // namespace testutil
