#pragma once

// Where a new row goes among `count` rows kept in order: after every row it
// does not sort before (so after its equals, as a stable sort would put it).
// `sortsBefore(i)` says whether the new row comes before row i in the
// order shown (ascending or descending alike: the caller decides). Binary
// search: log2(count) calls. The folder tree and the file list both place
// their new rows with it instead of having the view sort everything again.
template <typename SortsBefore>
int sortedInsertionIndex(int count, SortsBefore sortsBefore)
{
    int low = 0;
    int high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (sortsBefore(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}
