#pragma once

#include <memory>
#include <vector>

#include <QtGlobal>

class ItemR;
class QCollatorSortKey;

// The order of the file list's names as numbers: the rows' natural-order
// name keys ranked once on a worker, so that sorting 100,000 rows by name on
// the GUI thread compares integers instead of collation keys spread over the
// heap. Equal keys share a rank: a stable sort by rank is a stable sort by
// key, both ways.
class NameRanks final {
public:
    struct Entry {
        ItemR* row = nullptr;
        // The row's key when the ranks were asked for: a row whose key has
        // changed since (a rename) is not given a rank.
        std::shared_ptr<const QCollatorSortKey> key;
    };

    // Dense ranks of keys, in their order (null keys first, as the list
    // orders them): equal keys get equal ranks. Any thread.
    static std::vector<int> rank(const std::vector<Entry>& entries);
    // The number of a new set of ranks (GUI thread): rows compare by rank
    // only within the same set.
    static quint64 nextSet();
};
