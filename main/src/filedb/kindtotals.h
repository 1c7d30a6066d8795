#pragma once

#include <vector>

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
//
// add() runs once per file of an analysis, so it makes nothing on the heap:
// an extension of up to 15 bytes (nearly all) is packed with its length into
// two 64-bit words, which are the key of a small open-addressing table; only
// longer ones go to a hash of byte strings.
class KindTotals final {
public:
    // One entry by the name's own bytes (the system's).
    void add(const char* name, size_t length, const MeasuredSize& size);
    void merge(const KindTotals& other);
    bool isEmpty() const { return m_used == 0 && m_long.isEmpty(); }

    // The kinds, the most space on the disk first, ties by extension.
    QVector<KindTotal> list() const;
    // Sorted by a basis, the largest first, ties by extension.
    static void sort(QVector<KindTotal>& kinds, SizeBasis basis);

    // The extension of a name as the totals group it, lower case.
    static QString extensionOf(const QString& fileName);
    // Where the extension of a name (the system's bytes) begins: just past
    // its dot, or `length` when the name has none.
    static size_t extensionStart(const char* name, size_t length);

private:
    struct Slot {
        quint64 low = 0;
        quint64 high = 0;
        MeasuredSize size;
        bool used = false;
    };
    // Longest extension packed into a slot's key; the last byte holds the length.
    static constexpr size_t packedMost = 15;

    void addPacked(quint64 low, quint64 high, const MeasuredSize& size);
    void grow();
    static QByteArray unpack(const Slot& slot);

    std::vector<Slot> m_table;
    size_t m_used = 0;
    // Extensions longer than packedMost bytes, lower case.
    QHash<QByteArray, MeasuredSize> m_long;
};
