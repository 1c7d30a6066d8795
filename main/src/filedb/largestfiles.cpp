#include "largestfiles.h"

#include <algorithm>

#include <QSet>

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
    const auto order = [basis](const LargestFile& a, const LargestFile& b) { return before(a, b, basis); };
    if (int(heap.size()) < limit) {
        heap.push_back(file);
        std::push_heap(heap.begin(), heap.end(), order);
        return;
    }
    if (!before(file, heap.front(), basis))
        return;
    std::pop_heap(heap.begin(), heap.end(), order);
    heap.back() = file;
    std::push_heap(heap.begin(), heap.end(), order);
}
} // namespace

LargestFiles::LargestFiles(int limit)
    : m_limit(std::max(0, limit))
{
}

void LargestFiles::offer(const LargestFile& file)
{
    if (m_limit <= 0)
        return;
    keep(m_byAllocated, file, SizeBasis::Allocated, m_limit);
    keep(m_byLength, file, SizeBasis::Length, m_limit);
}

void LargestFiles::merge(const LargestFiles& other)
{
    for (const LargestFile& f : other.m_byAllocated)
        keep(m_byAllocated, f, SizeBasis::Allocated, m_limit);
    for (const LargestFile& f : other.m_byLength)
        keep(m_byLength, f, SizeBasis::Length, m_limit);
}

QVector<LargestFile> LargestFiles::entries() const
{
    QVector<LargestFile> all;
    all.reserve(int(m_byAllocated.size() + m_byLength.size()));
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
    if (n >= 0 && files.size() > n)
        files.resize(n);
    return files;
}
