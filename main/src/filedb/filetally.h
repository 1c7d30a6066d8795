#pragma once

#include <QString>

#include "filedb/kindtotals.h"
#include "filedb/largestfiles.h"
#include "support/dirreader.h"

// What an analysis learns of single files besides the sums: the largest files
// and the totals per kind. The folder readers hand it each entry they count;
// one per analysis thread, merged at the end.
class FileTally final : public EntryObserver {
public:
    explicit FileTally(int largestLimit);

    // The folder whose entries come next.
    void setFolder(const QString& folder);
    void entry(const char* name, size_t length, const MeasuredSize& size, qint64 modified, bool nameOnly) override;
    // A file with several names, once, under the name where it counts: its
    // bytes (the name was counted already with nameOnly).
    void addLinked(const QString& path, const MeasuredSize& size, qint64 modified);
    void merge(const FileTally& other);

    LargestFiles largest;
    KindTotals kinds;

private:
    QString m_folder;
};
