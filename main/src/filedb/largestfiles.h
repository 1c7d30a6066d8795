#pragma once

#include <limits>
#include <vector>

#include <QString>
#include <QVector>

#include "support/measuredsize.h"

// One file of a largest-files list: where it was, what it measured and when
// it was last modified (milliseconds since the epoch, -1 unknown).
struct LargestFile {
    QString path;
    qint64 length = 0;
    qint64 allocated = 0;
    qint64 modified = -1;

    qint64 bytes(SizeBasis basis) const { return basis == SizeBasis::Allocated ? allocated : length; }
};

// The `limit` largest files met, by either measure: a bounded min-heap per
// measure, so a file costs one comparison unless it is among the largest.
// Ties go to the path that sorts first. Each analysis thread keeps its own;
// they are merged at the end.
class LargestFiles final {
public:
    explicit LargestFiles(int limit = 0);

    int limit() const { return m_limit; }
    // Whether a file of these measures could be kept: two comparisons
    // against figures kept beside the heaps, so a file that is not among the
    // largest touches neither heap. A file that ties with the one a heap
    // would give up first may still lose by its path: see admits().
    bool wants(qint64 length, qint64 allocated) const
    {
        return allocated >= m_floorAllocated || length >= m_floorLength;
    }
    // Whether the file `name` (the system's bytes) in `folder` would be kept,
    // decided without making its full path unless its folder's path is the
    // start of the path it ties with (sizes on the disk tie often: they are
    // whole blocks).
    bool admits(qint64 length, qint64 allocated, const QString& folder, const char* name, size_t nameLength) const;
    // Whether folder + "/" + name sorts before `other`, as QString's < would
    // sort the two full paths.
    static bool pathBefore(const QString& folder, const char* name, size_t nameLength, const QString& other);
    void offer(const LargestFile& file);
    void merge(const LargestFiles& other);
    // Every file kept, each once: the largest by either measure.
    QVector<LargestFile> entries() const;

    // Largest first by the basis, ties by path.
    static void sort(QVector<LargestFile>& files, SizeBasis basis);
    // The first n of files sorted by basis.
    static QVector<LargestFile> top(QVector<LargestFile> files, SizeBasis basis, int n);

private:
    void updateFloors();

    int m_limit;
    // The measure of the file each heap would give up first, once the heap is
    // full (a file of that measure may still go before it by its path); the
    // smallest figure before, the largest when nothing is kept at all.
    qint64 m_floorAllocated;
    qint64 m_floorLength;
    std::vector<LargestFile> m_byAllocated;
    std::vector<LargestFile> m_byLength;
};
