#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include "support/measuredsize.h"

// A kind of file: its extension in lower case ("" for names without one)
// and what its files measure together.
struct KindTotal {
    QString extension;
    MeasuredSize size;
};

// Totals per kind of file, grouped by extension: the part after the last dot
// of the name, unless that dot begins the name or ends it. Each analysis
// thread keeps its own; they are merged at the end.
class KindTotals final {
public:
    // One entry by the name's own bytes (the system's).
    void add(const char* name, size_t length, const MeasuredSize& size);
    void merge(const KindTotals& other);
    bool isEmpty() const { return m_kinds.isEmpty(); }

    // The kinds, the most space on the disk first, ties by extension.
    QVector<KindTotal> list() const;
    // Sorted by a basis, the largest first, ties by extension.
    static void sort(QVector<KindTotal>& kinds, SizeBasis basis);

    // The extension of a name as the totals group it, lower case.
    static QString extensionOf(const QString& fileName);

private:
    QHash<QByteArray, MeasuredSize> m_kinds;
};
