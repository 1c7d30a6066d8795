#pragma once

#include <algorithm>
#include <limits>

#include <QtGlobal>

// Which of the two measures of a size a view shows: the space the files take
// on the disk, or their length (what a program reading them gets).
enum class SizeBasis { Allocated, Length };

// What one entry, a folder's own files or a whole tree measure: the length of
// the files, the space the file system has given them on the disk, and how
// many entries were counted. A sparse file is long and takes little space; a
// preallocated one takes more space than its length. Sums never wrap: past
// the largest count they stay there.
//
// A single entry's measure comes from ofEntry(), which the directory readers
// call with what the system says of the entry (on POSIX `st_size` and
// `st_blocks` * 512, on Windows the length and the allocation size); nothing
// else decides what an entry weighs.
struct MeasuredSize {
    qint64 length = 0;
    qint64 allocated = 0;
    qint64 files = 0;

    // One entry. A negative figure (the system could not tell) counts 0.
    static MeasuredSize ofEntry(qint64 entryLength, qint64 entryAllocated)
    {
        return MeasuredSize { std::max<qint64>(0, entryLength), std::max<qint64>(0, entryAllocated), 1 };
    }

    // a + b, staying at the largest count instead of wrapping.
    static qint64 add(qint64 a, qint64 b)
    {
        qint64 sum = 0;
        if (__builtin_add_overflow(a, b, &sum))
            return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        return sum;
    }

    // blocks * unit, staying at the largest count instead of wrapping.
    static qint64 multiply(qint64 blocks, qint64 unit)
    {
        qint64 product = 0;
        if (blocks < 0 || __builtin_mul_overflow(blocks, unit, &product))
            return blocks < 0 ? 0 : std::numeric_limits<qint64>::max();
        return product;
    }

    MeasuredSize& operator+=(const MeasuredSize& other)
    {
        length = add(length, other.length);
        allocated = add(allocated, other.allocated);
        files = add(files, other.files);
        return *this;
    }

    friend MeasuredSize operator+(MeasuredSize a, const MeasuredSize& b) { return a += b; }

    friend bool operator==(const MeasuredSize& a, const MeasuredSize& b)
    {
        return a.length == b.length && a.allocated == b.allocated && a.files == b.files;
    }
    friend bool operator!=(const MeasuredSize& a, const MeasuredSize& b) { return !(a == b); }

    // The figure a basis picks.
    qint64 bytes(SizeBasis basis) const { return basis == SizeBasis::Allocated ? allocated : length; }
};
