/*
 * Keeps one entry per followed folder in a flat vector, counts its followers, and reports an entry
 * when its values differ from those last sent. A hash leads from a path to its place in the
 * vector, and a second one from each follower to its set of folders, so follower counts move only
 * when a set really gains or loses a path. Entries nobody follows are only marked, and
 * beginCollect squeezes them out before collectSome walks the vector with a cursor.
 */
#include "totalsfeed.h"

#include <limits>

namespace {
// The confirmation time counts too: a re-check that finds the same bytes at a later time is still
// a change to send.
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

int TotalsFeed::add(const QString& folder, bool* added)
{
    const auto found = m_index.constFind(folder);
    if (found != m_index.cend()) {
        *added = false;
        return found.value();
    }
    *added = true;
    Folder entry;
    entry.path = folder;
    m_folders.push_back(std::move(entry));
    const int place = int(m_folders.size()) - 1;
    m_index.insert(folder, place);
    return place;
}

// What nobody follows any more is forgotten: followed again, it is sent.
void TotalsFeed::release(const QString& folder)
{
    // The index entry goes at once but the vector entry stays, so a path followed again before the
    // next beginCollect gets a fresh entry at the end, with nothing sent.
    const auto found = m_index.find(folder);
    if (found == m_index.end())
        return;
    const int place = found.value();
    Folder& entry = m_folders[size_t(place)];
    if (--entry.followers > 0)
        return;
    m_index.erase(found);
    // Places stay as they are while a collection runs in slices.
    entry.gone = true;
    entry.sent = FolderTotals();
    ++m_goneCount;
}

void TotalsFeed::follow(const void* follower, const QStringList& folders)
{
    const QSet<QString> before = m_followed.take(follower);
    QSet<QString> now;
    now.reserve(folders.size());
    for (const QString& folder : folders) {
        if (now.contains(folder))
            continue;
        now.insert(folder);
        // Folders in both sets keep their count and last sent values, so showing the same view
        // again resends nothing.
        if (before.contains(folder))
            continue;
        bool added = false;
        ++m_folders[size_t(add(folder, &added))].followers;
    }
    for (const QString& folder : before) {
        if (!now.contains(folder))
            release(folder);
    }
    if (!now.isEmpty())
        m_followed.insert(follower, now);
}

void TotalsFeed::followAsSent(const void* follower, const FolderTotals& values)
{
    QSet<QString>& mine = m_followed[follower];
    if (mine.contains(values.path))
        return;
    mine.insert(values.path);
    bool added = false;
    Folder& folder = m_folders[size_t(add(values.path, &added))];
    ++folder.followers;
    // A folder others follow keeps what was sent to them: a differing value
    // is then sent to all at the next collection.
    if (added) {
        folder.sent = values;
        folder.hasSent = true;
    }
}

void TotalsFeed::unfollow(const void* follower, const QStringList& folders)
{
    const auto mine = m_followed.find(follower);
    if (mine == m_followed.end())
        return;
    for (const QString& folder : folders) {
        // Only a path this follower really had lowers the count; otherwise it would take away
        // another follower's share.
        if (mine->remove(folder))
            release(folder);
    }
    if (mine->isEmpty())
        m_followed.erase(mine);
}

bool TotalsFeed::follows(const void* follower, const QString& folder) const
{
    return m_followed.value(follower).contains(folder);
}

QVector<FolderTotals> TotalsFeed::collect(const std::function<FolderTotals(const QString&)>& read)
{
    QVector<FolderTotals> changed;
    beginCollect();
    collectSome(read, std::numeric_limits<int>::max(), &changed);
    return changed;
}

void TotalsFeed::beginCollect()
{
    m_cursor = 0;
    if (m_goneCount == 0)
        return;
    size_t kept = 0;
    for (size_t i = 0; i < m_folders.size(); ++i) {
        if (m_folders[i].gone)
            continue;
        if (kept != i) {
            m_folders[kept] = std::move(m_folders[i]);
            // With places 0, 1 (gone) and 2, the last entry moves to 1 and its index must follow.
            m_index[m_folders[kept].path] = int(kept);
        }
        ++kept;
    }
    m_folders.resize(kept);
    m_goneCount = 0;
}

bool TotalsFeed::collectSome(
    const std::function<FolderTotals(const QString&)>& read, int count, QVector<FolderTotals>* changed)
{
    // count limits the entries visited, gone and unchanged ones included: 250 entries at 100 a
    // slice return true, true, then false. It must be positive, or the cursor never moves.
    for (int done = 0; m_cursor < m_folders.size() && done < count; ++m_cursor, ++done) {
        Folder& folder = m_folders[m_cursor];
        if (folder.gone)
            continue;
        // read must not follow new folders: growing the vector could leave the reference to this
        // entry dangling.
        FolderTotals now = read(folder.path);
        if (folder.hasSent && sameValues(folder.sent, now))
            continue;
        folder.sent = now;
        folder.hasSent = true;
        changed->append(std::move(now));
    }
    return m_cursor < m_folders.size();
}
