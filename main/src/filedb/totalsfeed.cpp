#include "totalsfeed.h"

#include <QSet>

namespace {
bool sameValues(const FolderTotals& a, const FolderTotals& b)
{
    const SizeInfo& x = a.size;
    const SizeInfo& y = b.size;
    return x.known == y.known && x.lowerBound == y.lowerBound && x.total == y.total && x.files == y.files
        && x.allocatedKnown == y.allocatedKnown && x.allocated == y.allocated
        && x.unreadableReason == y.unreadableReason && x.confirmed == y.confirmed && x.live == y.live
        && a.linkedLeftOut == b.linkedLeftOut;
}
} // namespace

void TotalsFeed::follow(const void* follower, const QStringList& folders)
{
    if (folders.isEmpty())
        m_followed.remove(follower);
    else
        m_followed.insert(follower, folders);
    // What nobody follows any more is forgotten: followed again, it is sent.
    QSet<QString> followed;
    for (const QStringList& list : qAsConst(m_followed)) {
        for (const QString& folder : list)
            followed.insert(folder);
    }
    for (auto it = m_sent.begin(); it != m_sent.end();) {
        if (followed.contains(it.key()))
            ++it;
        else
            it = m_sent.erase(it);
    }
}

QVector<FolderTotals> TotalsFeed::collect(const std::function<FolderTotals(const QString&)>& read)
{
    QVector<FolderTotals> changed;
    QSet<QString> seen;
    for (const QStringList& list : qAsConst(m_followed)) {
        for (const QString& folder : list) {
            if (seen.contains(folder))
                continue;
            seen.insert(folder);
            FolderTotals now = read(folder);
            const auto sent = m_sent.constFind(folder);
            if (sent != m_sent.cend() && sameValues(*sent, now))
                continue;
            m_sent.insert(folder, now);
            changed.append(std::move(now));
        }
    }
    return changed;
}
