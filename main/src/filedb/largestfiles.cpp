/*
 * Keeps the largest files by length and by allocated space in two separate heaps, each with the
 * weakest file kept at its front. A caller can ask wants() first, then admits(), and build a full
 * path for offer() only when both agree. The floors wants() reads are copies of the heap fronts,
 * so updateFloors() has to follow each change to the heaps. The order in before() decides ties
 * everywhere, which keeps the result independent of the order files are met in.
 */
#include "largestfiles.h"

#include <algorithm>

#include <QSet>
#include <QStringView>

#include "support/fileutil.h"

namespace {
// True when a goes before b in a list of largest files.
bool before(const LargestFile& a, const LargestFile& b, SizeBasis basis)
{
    const qint64 x = a.bytes(basis);
    const qint64 y = b.bytes(basis);
    if (x != y)
        return x > y;
    return a.path < b.path;
}

// A heap whose front is the file that goes last: the one to give up first.
void keep(std::vector<LargestFile>& heap, const LargestFile& file, SizeBasis basis, int limit)
{
    // The standard heap puts the greatest element in front; with before() as its "less", that is
    // the file that sorts last.
    const auto order = [basis](const LargestFile& a, const LargestFile& b) { return before(a, b, basis); };
    if (int(heap.size()) < limit) {
        heap.push_back(file);
        std::push_heap(heap.begin(), heap.end(), order);
        return;
    }
    if (!before(file, heap.front(), basis))
        return;
    // With a limit of 2 and sizes 50 and 30, a file of 40 beats the front, 30: pop_heap moves 30
    // to the back, 40 overwrites it, and push_heap restores the order.
    std::pop_heap(heap.begin(), heap.end(), order);
    heap.back() = file;
    std::push_heap(heap.begin(), heap.end(), order);
}
} // namespace

LargestFiles::LargestFiles(int limit)
    : m_limit(std::max(0, limit))
{
    updateFloors();
}

void LargestFiles::updateFloors()
{
    if (m_limit <= 0) {
        m_floorAllocated = std::numeric_limits<qint64>::max();
        m_floorLength = std::numeric_limits<qint64>::max();
        return;
    }
    const bool allocatedFull = int(m_byAllocated.size()) >= m_limit;
    const bool lengthFull = int(m_byLength.size()) >= m_limit;
    // Until a heap is full its floor is the smallest number, so wants() lets every file through.
    m_floorAllocated = allocatedFull ? m_byAllocated.front().allocated : std::numeric_limits<qint64>::min();
    m_floorLength = lengthFull ? m_byLength.front().length : std::numeric_limits<qint64>::min();
}

bool LargestFiles::admits(
    qint64 length, qint64 allocated, const QString& folder, const char* name, size_t nameLength) const
{
    if (m_limit <= 0)
        return false;
    const auto admitted = [&](const std::vector<LargestFile>& heap, qint64 bytes, SizeBasis basis) {
        if (int(heap.size()) < m_limit)
            return true;
        const qint64 last = heap.front().bytes(basis);
        if (bytes != last)
            return bytes > last;
        // Equal sizes are settled by path, just as keep() would settle them.
        return pathBefore(folder, name, nameLength, heap.front().path);
    };
    return admitted(m_byAllocated, allocated, SizeBasis::Allocated) || admitted(m_byLength, length, SizeBasis::Length);
}

// Compares piece by piece, so that the name is decoded only when the folder and its slash match
// the start of the other path.
bool LargestFiles::pathBefore(const QString& folder, const char* name, size_t nameLength, const QString& other)
{
    const QStringView start(folder);
    const QStringView rest(other);
    const qsizetype common = std::min(start.size(), rest.size());
    const int c = start.left(common).compare(rest.left(common));
    if (c != 0)
        return c < 0;
    // `other` is the folder's path or a start of it: the longer path is later.
    if (rest.size() <= start.size())
        return false;
    qsizetype at = start.size();
    if (!folder.endsWith(QLatin1Char('/'))) {
        // The slash that would follow the folder is compared with what other has there: for "/a"
        // against "/a-b/x", '-' sorts before '/', so the file in "/a" comes later.
        if (rest.at(at) != QLatin1Char('/'))
            return QLatin1Char('/') < rest.at(at);
        ++at;
    }
    const QString own = fromNativeBytes(QByteArray::fromRawData(name, int(nameLength)));
    return QStringView(own).compare(rest.mid(at)) < 0;
}

void LargestFiles::offer(const LargestFile& file)
{
    // With a limit of 0 keep() would look at the front of an empty heap.
    if (m_limit <= 0)
        return;
    keep(m_byAllocated, file, SizeBasis::Allocated, m_limit);
    keep(m_byLength, file, SizeBasis::Length, m_limit);
    updateFloors();
}

void LargestFiles::merge(const LargestFiles& other)
{
    for (const LargestFile& f : other.m_byAllocated)
        keep(m_byAllocated, f, SizeBasis::Allocated, m_limit);
    for (const LargestFile& f : other.m_byLength)
        keep(m_byLength, f, SizeBasis::Length, m_limit);
    updateFloors();
}

QVector<LargestFile> LargestFiles::entries() const
{
    QVector<LargestFile> all;
    all.reserve(int(m_byAllocated.size() + m_byLength.size()));
    // A file that is large by both measures sits in both heaps; its path lets it in once.
    QSet<QString> seen;
    for (const std::vector<LargestFile>* heap : { &m_byAllocated, &m_byLength }) {
        for (const LargestFile& f : *heap) {
            if (!seen.contains(f.path)) {
                seen.insert(f.path);
                all.append(f);
            }
        }
    }
    sort(all, SizeBasis::Allocated);
    return all;
}

void LargestFiles::sort(QVector<LargestFile>& files, SizeBasis basis)
{
    std::sort(files.begin(), files.end(),
        [basis](const LargestFile& a, const LargestFile& b) { return before(a, b, basis); });
}

QVector<LargestFile> LargestFiles::top(QVector<LargestFile> files, SizeBasis basis, int n)
{
    sort(files, basis);
    // A negative n keeps the whole sorted list.
    if (n >= 0 && files.size() > n)
        files.resize(n);
    return files;
}
