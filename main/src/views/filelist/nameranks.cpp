/*
 * Turns name keys into dense integer ranks by sorting indexes rather than entries, and numbers
 * each set of ranks.
 */
#include "nameranks.h"

#include <algorithm>
#include <numeric>

#include "items/itemr.h"

std::vector<int> NameRanks::rank(const std::vector<Entry>& entries)
{
    std::vector<int> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    // Needs no stable sort, as equal keys share a rank whatever their order.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return ItemR::compareTextKeys(entries[size_t(a)].key.get(), entries[size_t(b)].key.get()) < 0;
    });
    std::vector<int> ranks(entries.size(), 0);
    int rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0
            && ItemR::compareTextKeys(entries[size_t(order[i - 1])].key.get(), entries[size_t(order[i])].key.get())
                != 0)
            ++rank;
        // Keys b, a, b give ranks 1, 0, 1.
        ranks[size_t(order[i])] = rank;
    }
    return ranks;
}

quint64 NameRanks::nextSet()
{
    static quint64 last = 0;
    return ++last;
}
