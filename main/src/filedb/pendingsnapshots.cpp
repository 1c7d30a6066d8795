/*
 * Queues snapshots in memory under a mutex until appendTo moves one drive's share to its history
 * file; other drives' entries stay queued.
 */
#include "pendingsnapshots.h"

#include <QDebug>

#include "support/drive.h"
#include "support/logging.h"

void PendingSnapshots::add(const QString& tree, const QVector<HistoryFolder>& folders, qint64 timeMs)
{
    if (tree.isEmpty() || folders.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.append(Snapshot { tree, folders, timeMs });
}

void PendingSnapshots::appendTo(QChar drive)
{
    // Filled under the mutex but written after its release, so add() on another thread does not
    // wait for the disk.
    QVector<Snapshot> mine;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // takeAt(i) slides the next item into place i, so i advances only when nothing was taken.
        for (int i = 0; i < m_waiting.size();) {
            if (driveOf(m_waiting.at(i).tree) == drive)
                mine.append(m_waiting.takeAt(i));
            else
                ++i;
        }
    }
    for (const Snapshot& s : qAsConst(mine)) {
        QString reason;
        if (!HistoryFile::append(HistoryFile::fileName(drive), s.tree, s.folders, s.timeMs, &reason))
            qCWarning(lcFileDB).noquote() << HistoryFile::fileName(drive) << reason;
    }
}

int PendingSnapshots::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size();
}
