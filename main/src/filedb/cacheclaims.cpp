/*
 * Decides, key by key, whether a folder record or link comes from this process's table or from the
 * cache file on disk, and then repairs the lower-bound marks. The claims answer that question for
 * the merge, which visits both tables and lets each key through from one side only. Keys it
 * reports as fresh go to the disk count, and the folders found short there go on to the marking
 * step, which must come last because it climbs through the merged records.
 */
#include "cacheclaims.h"

#include <QDir>

#include "support/dirreader.h"
#include "support/drive.h"
#include "support/fileutil.h"

namespace {
// True for the path itself and every path below it.
bool within(const QString& path, const QString& folder)
{
    if (!path.startsWith(folder))
        return false;
    if (path.size() == folder.size())
        return true;
    // The prefix must end at a separator: "/a/b" takes in "/a/b/c" but not "/a/bc". A drive root
    // already ends in one.
    return folder.endsWith(QLatin1Char('/')) || path.at(folder.size()) == QLatin1Char('/');
}

bool inAnyTree(const QString& key, const QStringList& trees)
{
    for (const QString& tree : trees) {
        if (within(key, tree))
            return true;
    }
    return false;
}

bool sameSize(const FolderSize& a, const FolderSize& b)
{
    return a.total == b.total && a.files == b.files;
}
} // namespace

void CacheClaims::addTree(const QString& root)
{
    if (root.isEmpty() || inAnyTree(root, trees))
        return;
    // A wider tree takes in the narrower ones below it.
    for (int i = trees.size() - 1; i >= 0; --i) {
        // Walking backwards keeps the indexes still to be visited valid after a removal. No tree
        // in the list ever lies within another.
        if (within(trees.at(i), root))
            trees.removeAt(i);
    }
    trees.append(root);
}

void CacheClaims::addAncestors(const QString& path, const QString& stop)
{
    // The path itself is not claimed. A stop that is not above it has no effect, and the climb
    // ends at the root.
    for (QString a = parentKey(path); !a.isEmpty() && a != stop; a = parentKey(a))
        records.insert(a);
}

void CacheClaims::add(const CacheClaims& other)
{
    // Added one by one, so that overlapping trees of the two sides still collapse.
    for (const QString& tree : other.trees)
        addTree(tree);
    records.unite(other.records);
    links.unite(other.links);
}

bool CacheClaims::claimsRecord(const QString& key) const
{
    return records.contains(key) || inAnyTree(key, trees);
}

bool CacheClaims::claimsLink(const QString& key) const
{
    return links.contains(key) || inAnyTree(key, trees);
}

bool CacheClaims::operator==(const CacheClaims& other) const
{
    // The trees compare in list order, so equal sets added in a different order count as
    // different.
    return trees == other.trees && records == other.records && links == other.links;
}

DriveCache mergeClaimed(const DriveCache& disk, const DriveCache& own, const CacheClaims& claims, QStringList* fresh)
{
    DriveCache merged;
    merged.sizes.reserve(std::max(disk.sizes.size(), own.sizes.size()));
    for (auto it = disk.sizes.cbegin(); it != disk.sizes.cend(); ++it) {
        // Skipped even when own has no such record, which is how a removed or renamed folder
        // disappears from the result.
        if (claims.claimsRecord(it.key()))
            continue;
        merged.sizes.insert(it.key(), it.value());
        const auto mine = own.sizes.constFind(it.key());
        // Allocated sizes and times are not compared: a record differing only there keeps own's
        // mark but takes the disk's values.
        if (mine != own.sizes.cend() && sameSize(mine.value(), it.value())) {
            if (own.lowerBounds.contains(it.key()))
                merged.lowerBounds.insert(it.key());
        } else if (fresh) {
            fresh->append(it.key());
        }
    }
    for (auto it = own.sizes.cbegin(); it != own.sizes.cend(); ++it) {
        if (!claims.claimsRecord(it.key()))
            continue;
        merged.sizes.insert(it.key(), it.value());
        if (own.lowerBounds.contains(it.key()))
            merged.lowerBounds.insert(it.key());
    }
    for (auto it = disk.links.cbegin(); it != disk.links.cend(); ++it) {
        if (!claims.claimsLink(it.key()))
            merged.links.insert(it.key(), it.value());
    }
    for (auto it = own.links.cbegin(); it != own.links.cend(); ++it) {
        if (claims.claimsLink(it.key()))
            merged.links.insert(it.key(), it.value());
    }
    return merged;
}

QStringList partialFolders(const DriveCache& cache, const QStringList& keys)
{
    // As the load works them out: only folders with a recorded sub-folder are
    // asked, and only on this system's drive.
    QHash<QString, int> recordedChildren;
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
        const QString parent = parentKey(it.key());
        if (!parent.isEmpty() && cache.sizes.contains(parent))
            ++recordedChildren[parent];
    }
    QStringList partial;
    for (const QString& key : keys) {
        const auto children = recordedChildren.constFind(key);
        const auto record = cache.sizes.constFind(key);
        // With no recorded child there is nothing to compare against, and the key may have no
        // record at all.
        if (children == recordedChildren.cend() || record == cache.sizes.cend())
            continue;
        if (!QDir::isAbsolutePath(key) || driveOf(key) != driveOf(QDir::rootPath())
            || (record->total == 0 && record->files == 0))
            continue;
        // Direct children only: 5 sub-folders on the disk against 3 recorded ones make the folder
        // partial.
        if (DirReader::subFolderCount(toNativeBytes(key)) > children.value())
            partial.append(key);
    }
    return partial;
}

void spreadLowerBounds(DriveCache& cache, const QStringList& partial)
{
    for (const QString& key : partial) {
        if (cache.sizes.contains(key))
            cache.lowerBounds.insert(key);
    }
    // Records taken from another process break the chains of marks: each
    // marked folder marks its recorded ancestors again.
    QSet<QString> done;
    // A copy, since the loop inserts into the set it would otherwise be iterating.
    const QList<QString> marked = cache.lowerBounds.values();
    for (const QString& key : marked) {
        // A folder already in done had its whole chain climbed, so the walk can stop there.
        // Ancestors without a record are passed over, not stopped at.
        for (QString a = parentKey(key); !a.isEmpty() && !done.contains(a); a = parentKey(a)) {
            done.insert(a);
            if (cache.sizes.contains(a))
                cache.lowerBounds.insert(a);
        }
    }
}
