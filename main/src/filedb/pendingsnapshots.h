#pragma once

#include <mutex>

#include <QChar>
#include <QString>
#include <QVector>

#include "filedb/historyfile.h"

// Snapshots of trees a background re-check walked to their end, waiting for
// the next write of their drive's cache file: they go to the drive's history
// right after it, under the same cache lock, as an analysis's snapshot does,
// each with the time its walk ended. Any thread.
class PendingSnapshots final {
public:
    void add(const QString& tree, const QVector<HistoryFolder>& folders, qint64 timeMs);
    // Appends the drive's waiting snapshots, oldest first, to its history
    // file in the working folder. The caller holds the cache lock. A snapshot
    // that cannot be written is logged and dropped (the records are written
    // already; the history has a gap there).
    void appendTo(QChar drive);
    int count() const;

private:
    struct Snapshot {
        QString tree;
        QVector<HistoryFolder> folders;
        qint64 timeMs = 0;
    };
    mutable std::mutex m_mutex;
    QVector<Snapshot> m_waiting;
};
