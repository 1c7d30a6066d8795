#pragma once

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
    // Whether a file of these measures could be kept (the caller builds its
    // path only then).
    bool wants(qint64 length, qint64 allocated) const
    {
        if (m_limit <= 0)
            return false;
        return int(m_byAllocated.size()) < m_limit || int(m_byLength.size()) < m_limit
            || allocated >= m_byAllocated.front().allocated || length >= m_byLength.front().length;
    }
    void offer(const LargestFile& file);
    void merge(const LargestFiles& other);
    // Every file kept, each once: the largest by either measure.
    QVector<LargestFile> entries() const;

    // Largest first by the basis, ties by path.
    static void sort(QVector<LargestFile>& files, SizeBasis basis);
    // The first n of files sorted by basis.
    static QVector<LargestFile> top(QVector<LargestFile> files, SizeBasis basis, int n);

private:
    int m_limit;
    std::vector<LargestFile> m_byAllocated;
    std::vector<LargestFile> m_byLength;
};
