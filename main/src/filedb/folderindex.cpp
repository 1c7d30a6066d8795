#include "folderindex.h"

#include "filedb/drivecache.h"

FolderIndex::FolderIndex(const DriveCache& cache)
{
    m_count = cache.sizes.size();
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
        const QString& path = it.key();
        const Record record { path, it->total, it->files, cache.lowerBounds.contains(path), it->allocated };
        const QString parent = parentOf(path);
        if (parent.isEmpty()) {
            m_tops.insert(path, record);
            continue;
        }
        // Most parents have a record of their own: keying by its path shares
        // the text instead of keeping a second copy of it.
        const auto own = cache.sizes.constFind(parent);
        m_children[own != cache.sizes.cend() ? own.key() : parent].append(record);
    }
    for (auto it = m_children.begin(); it != m_children.end(); ++it)
        it->squeeze();
}

QVector<FolderIndex::Record> FolderIndex::children(const QString& folder) const
{
    return m_children.value(folder);
}

bool FolderIndex::find(const QString& path, Record* record) const
{
    const QString parent = parentOf(path);
    if (parent.isEmpty()) {
        const auto top = m_tops.constFind(path);
        if (top == m_tops.cend())
            return false;
        *record = *top;
        return true;
    }
    const auto siblings = m_children.constFind(parent);
    if (siblings == m_children.cend())
        return false;
    for (const Record& r : *siblings) {
        if (r.path == path) {
            *record = r;
            return true;
        }
    }
    return false;
}

QString FolderIndex::parentOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || slash == path.size() - 1)
        return QString(); // no separator, or a root such as "/" or "C:/"
    // The parent is a drive root: keep its slash ("/" or "C:/").
    if (slash == 0 || (slash == 2 && path.at(1) == QLatin1Char(':')))
        return path.left(slash + 1);
    return path.left(slash);
}
