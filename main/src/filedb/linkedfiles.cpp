/*
 * Records, per device and inode, which name of a hard-linked file carried its bytes and which
 * folders miss them. The count per folder in m_leftOut is derived from the leftOutOf lists in
 * m_files, so an entry must pass through drop() before it is erased or replaced. That keeps
 * leftOutOf() a single lookup.
 */
#include "linkedfiles.h"

#include <QSet>

#include "filedb/drivecache.h"
#include "support/fileutil.h"

namespace {
// True when path is folder or lies below it.
bool isAtOrBelow(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    if (!path.startsWith(folder))
        return false;
    return folder.endsWith(QLatin1Char('/')) || path.at(folder.size()) == QLatin1Char('/');
}
} // namespace

void LinkedFiles::add(quint64 device, quint64 inode, const QByteArray& counted, const std::vector<QByteArray>& others)
{
    const auto key = qMakePair(device, inode);
    const auto old = m_files.constFind(key);
    // A file met again replaces its old record; without drop() its folders would be counted twice.
    if (old != m_files.constEnd()) {
        drop(old.value());
        m_files.erase(old);
    }
    File file;
    file.counted = fromNativeBytes(counted);
    // Each folder above another name, up to the first that also holds the
    // counted name, misses the file in its total.
    QSet<QString> missing;
    for (const QByteArray& name : others) {
        // With "/a/x" counted and "/b/c/y" another name, "/b/c" and "/b" miss the file; "/" holds
        // both names and ends the walk. The set keeps a folder with two of the names from counting
        // twice.
        for (QString folder = parentKey(fromNativeBytes(name)); !folder.isEmpty() && !isAtOrBelow(file.counted, folder);
             folder = parentKey(folder))
            missing.insert(folder);
    }
    for (const QString& folder : qAsConst(missing)) {
        file.leftOutOf.append(folder);
        ++m_leftOut[folder];
    }
    m_files.insert(key, file);
}

void LinkedFiles::drop(const File& file)
{
    for (const QString& folder : file.leftOutOf) {
        auto it = m_leftOut.find(folder);
        // A folder goes at zero, so the map holds only folders that still miss a file.
        if (it != m_leftOut.end() && --it.value() <= 0)
            m_leftOut.erase(it);
    }
}

void LinkedFiles::forgetBelow(const QString& root)
{
    for (auto it = m_files.begin(); it != m_files.end();) {
        // The counted name decides: a file counted elsewhere stays, even with another name below
        // root.
        if (isAtOrBelow(it.value().counted, root)) {
            drop(it.value());
            it = m_files.erase(it);
        } else {
            ++it;
        }
    }
}

QString LinkedFiles::countedName(quint64 device, quint64 inode) const
{
    return m_files.value(qMakePair(device, inode)).counted;
}

int LinkedFiles::leftOutOf(const QString& folder) const
{
    // A folder without an entry gives 0.
    return m_leftOut.value(folder);
}
