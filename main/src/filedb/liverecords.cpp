/*
 * Keeps the cached folder sizes true while single folders change, without a new analysis. Each
 * change is worked out as a difference from the stored record, and moveFrom() carries it through
 * the folders above. An allocated figure below zero means unknown; a change of unknown space makes
 * the known figures above it unknown as well. The old figures must therefore be read before a
 * record is overwritten or erased.
 */
#include "liverecords.h"

#include <algorithm>
#include <limits>

#include <QStringList>

#include "filedb/drivecache.h"

namespace {

// The space of a change that is not known: the records above lose theirs.
constexpr qint64 unknownSpace = std::numeric_limits<qint64>::min();

qint64 shifted(qint64 value, qint64 by)
{
    // Never below zero, where a negative allocated figure would read as unknown.
    return std::max<qint64>(0, addSaturated(value, by));
}

// Moves the totals of `from` and every recorded folder above it by the
// difference, up to the first folder without a record.
void moveFrom(DriveCache& cache, const QString& from, qint64 length, qint64 allocated)
{
    for (QString a = from; !a.isEmpty(); a = parentKey(a)) {
        const auto it = cache.sizes.find(a);
        // The walk ends at the first gap, so folders above a missing record are not changed.
        if (it == cache.sizes.end())
            return;
        it->total = shifted(it->total, length);
        // A figure that is already unknown stays so, as a difference cannot make it known.
        if (it->allocated >= 0)
            it->allocated = allocated == unknownSpace ? -1 : shifted(it->allocated, allocated);
    }
}

int depthOf(const QString& path)
{
    return path.count(QLatin1Char('/'));
}

} // namespace

namespace LiveRecords {

bool isWithin(const QString& path, const QString& folder)
{
    if (!path.startsWith(folder))
        return false;
    // Equal sizes mean the same path; this also keeps the index below within the path.
    if (path.size() == folder.size())
        return true;
    return folder.endsWith(QLatin1Char('/')) || path.at(folder.size()) == QLatin1Char('/');
}

qint64 ownFilesAllocated(const DriveCache& cache, const QString& folder, const QStringList& subFolders)
{
    const auto it = cache.sizes.constFind(folder);
    if (it == cache.sizes.cend())
        return -1;
    if (it->filesAllocated >= 0)
        return it->filesAllocated;
    // Without a stored figure the folder's own files are what its subfolders leave over: 100 in
    // all with subfolders of 30 and 50 gives 20. One unknown subfolder, or a remainder below zero,
    // makes the answer unknown.
    qint64 own = it->allocated;
    for (const QString& sub : subFolders) {
        if (own < 0)
            return -1;
        const auto child = cache.sizes.constFind(sub);
        if (child == cache.sizes.cend())
            continue;
        own = child->allocated < 0 ? -1 : own - child->allocated;
    }
    return own < 0 ? -1 : own;
}

bool setOwnFiles(
    DriveCache& cache, const QString& folder, const MeasuredSize& files, const QStringList& subFolders, qint64 now)
{
    const auto it = cache.sizes.find(folder);
    if (it == cache.sizes.end())
        return false;
    // Asked before filesAllocated is overwritten below, or the difference would always come out as
    // zero.
    const qint64 oldAllocated = ownFilesAllocated(cache, folder, subFolders);
    const qint64 length = files.length - it->files;
    const qint64 allocated = oldAllocated < 0 ? unknownSpace : files.allocated - oldAllocated;
    // Found as stored: only the time moves.
    auto record = cache.sizes.find(folder);
    record->confirmed = now;
    // The third test matters when the old figure was derived from the subfolders: the sizes may
    // agree, yet the figure itself still has to be stored.
    if (length == 0 && allocated == 0 && record->filesAllocated == files.allocated)
        return false;
    record->files = files.length;
    record->filesAllocated = files.allocated;
    // Starts at the folder itself, whose total includes its own files: files growing from 10 to 14
    // add 4 here and to each recorded folder above.
    moveFrom(cache, folder, length, allocated);
    return true;
}

// Takes differences, not new sizes, so it needs a known filesAllocated to start from. False can
// also mean that only the confirmed time moved.
bool moveOwnFiles(DriveCache& cache, const QString& folder, qint64 length, qint64 allocated, qint64 now)
{
    const auto it = cache.sizes.find(folder);
    if (it == cache.sizes.end() || it->filesAllocated < 0)
        return false;
    it->confirmed = now;
    if (length == 0 && allocated == 0)
        return false;
    it->files = std::max<qint64>(0, addSaturated(it->files, length));
    it->filesAllocated = std::max<qint64>(0, addSaturated(it->filesAllocated, allocated));
    moveFrom(cache, folder, length, allocated);
    return true;
}

void putRecord(DriveCache& cache, const QString& path, const MeasuredSize& total, const MeasuredSize& files, qint64 now)
{
    const auto it = cache.sizes.constFind(path);
    // Copied, since the insert below replaces the stored record. A new path counts as zero with
    // its space known, so the folders above gain its full size; a total going from 100 to 130
    // gives them 30.
    const FolderSize old = it == cache.sizes.cend() ? FolderSize { 0, 0, 0, 0, 0 } : it.value();
    const bool allocatedKnown = it == cache.sizes.cend() || old.allocated >= 0;
    FolderSize record;
    record.total = total.length;
    record.files = files.length;
    record.allocated = total.allocated;
    record.filesAllocated = files.allocated;
    record.confirmed = now;
    cache.sizes.insert(path, record);
    cache.lowerBounds.remove(path);
    const QString parent = parentKey(path);
    if (parent.isEmpty())
        return;
    moveFrom(cache, parent, total.length - old.total,
        allocatedKnown ? total.allocated - std::max<qint64>(0, old.allocated) : unknownSpace);
}

// Erases the records below root that are not in met. The root's record stays, and no totals are
// moved.
void dropUnmet(DriveCache& cache, const QString& root, const QSet<QString>& met)
{
    for (auto it = cache.sizes.begin(); it != cache.sizes.end();) {
        if (it.key() != root && isWithin(it.key(), root) && !met.contains(it.key())) {
            // These removals come before the erase, because it.key() belongs to the entry that
            // goes.
            cache.lowerBounds.remove(it.key());
            cache.unreadable.remove(it.key());
            it = cache.sizes.erase(it);
        } else {
            ++it;
        }
    }
}

bool dropTree(DriveCache& cache, const QString& path)
{
    const auto own = cache.sizes.constFind(path);
    if (own == cache.sizes.cend())
        return false;
    // A copy, as the loop erases this record too and its figures are still needed for the folders
    // above.
    const FolderSize gone = own.value();
    for (auto it = cache.sizes.begin(); it != cache.sizes.end();) {
        if (isWithin(it.key(), path)) {
            cache.lowerBounds.remove(it.key());
            cache.unreadable.remove(it.key());
            it = cache.sizes.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = cache.links.begin(); it != cache.links.end();) {
        if (isWithin(it.key(), path))
            it = cache.links.erase(it);
        else
            ++it;
    }
    const QString parent = parentKey(path);
    // Only the top record's total is taken off above, since it already includes the folders below
    // it.
    if (!parent.isEmpty())
        moveFrom(cache, parent, -gone.total, gone.allocated < 0 ? unknownSpace : -gone.allocated);
    return true;
}

void confirm(DriveCache& cache, const QString& path, qint64 now)
{
    // Does not create a record for a path without one.
    const auto it = cache.sizes.find(path);
    if (it != cache.sizes.end())
        it->confirmed = now;
}

QStringList treeOf(const DriveCache& cache, const QString& root)
{
    QStringList found;
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
        if (isWithin(it.key(), root))
            found.append(it.key());
    }
    // Parents come before their children. "/" and "/a" both hold one slash, so there the
    // comparison of paths puts "/" first.
    std::stable_sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        const int da = depthOf(a);
        const int db = depthOf(b);
        return da != db ? da < db : a < b;
    });
    return found;
}

} // namespace LiveRecords
