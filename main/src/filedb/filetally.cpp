/*
 * Adds each entry to the totals per kind, then offers it to the largest files unless only its name
 * counts. setFolder has to precede a folder's entries, because entry joins their names to it.
 */
#include "filetally.h"

#include "support/fileutil.h"

FileTally::FileTally(int largestLimit)
    : largest(largestLimit)
{
}

void FileTally::setFolder(const QString& folder)
{
    // Shared, not copied: the full path is made only for a file that is kept.
    m_folder = folder;
}

void FileTally::entry(const char* name, size_t length, const MeasuredSize& size, qint64 modified, bool nameOnly)
{
    kinds.add(name, length, size);
    // The sizes alone are tested first; the name is looked at only when they pass.
    if (nameOnly || !largest.wants(size.length, size.allocated)
        || !largest.admits(size.length, size.allocated, m_folder, name, length))
        return;
    QString path = m_folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += fromNativeBytes(QByteArray::fromRawData(name, int(length)));
    largest.offer(LargestFile { path, size.length, size.allocated, modified });
}

void FileTally::addLinked(const QString& path, const MeasuredSize& size, qint64 modified)
{
    const QByteArray name = toNativeBytes(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    MeasuredSize bytes = size;
    // With no file count the kind gains the bytes but not a second file.
    bytes.files = 0;
    kinds.add(name.constData(), size_t(name.size()), bytes);
    if (largest.wants(size.length, size.allocated))
        largest.offer(LargestFile { path, size.length, size.allocated, modified });
}

void FileTally::merge(const FileTally& other)
{
    largest.merge(other.largest);
    kinds.merge(other.kinds);
}
