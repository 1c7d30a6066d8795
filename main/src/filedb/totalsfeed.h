#pragma once

#include <functional>

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include "filedb/filedb.h"

// The folders the views follow, and the values last sent for each: after an
// analysis, a re-check, a live change or records of another process, one
// collection gives the followed folders whose values changed since (a folder
// followed anew counts as changed). Guarded by the registry lock.
class TotalsFeed final {
public:
    // What a view shows: its folders replace what it followed (none: it
    // follows nothing). follower is a key only, never used.
    void follow(const void* follower, const QStringList& folders);
    // The followed folders whose values differ from what was last sent, read
    // with read; what is returned counts as sent.
    QVector<FolderTotals> collect(const std::function<FolderTotals(const QString&)>& read);
    bool isEmpty() const { return m_followed.isEmpty(); }

private:
    QHash<const void*, QStringList> m_followed;
    QHash<QString, FolderTotals> m_sent;
};
