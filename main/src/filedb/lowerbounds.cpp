#include "lowerbounds.h"

#include <QDir>
#include <QHash>
#include <QStringList>

#include "filedb/drivecache.h"
#include "support/dirreader.h"
#include "support/drive.h"
#include "support/fileutil.h"

// Which totals leave something out is not in the cache file; it is worked
// out again from the disk: a folder with more sub-folders than records below
// it was summed without some of them (or has gained some since), and so was
// every folder above it. Only folders with a recorded sub-folder are asked:
// a roll-up always leaves one (the folder it came up from), and a folder
// measured without any had none then, which is what this run would say too.
// One stat per such record where the file system counts sub-folders in a
// folder's link count, one listing where it does not.
void LowerBounds::find(DriveCache& cache, const std::atomic_bool& stop, const QString& measuredAgain)
{
    cache.lowerBounds.clear();
    const QString inside = measuredAgain.endsWith(QLatin1Char('/')) ? measuredAgain : measuredAgain + QLatin1Char('/');
    // Below it: no count of recorded sub-folders is needed. The folder itself
    // still counts as a recorded sub-folder of its parent.
    const auto below = [&](const QString& key) { return !measuredAgain.isEmpty() && key.startsWith(inside); };
    QHash<QString, int> recordedChildren;
    if (measuredAgain.isEmpty())
        recordedChildren.reserve(cache.sizes.size());
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
        if (below(it.key()))
            continue;
        const QString parent = parentKey(it.key());
        if (!parent.isEmpty() && cache.sizes.contains(parent))
            ++recordedChildren[parent];
    }
    QStringList partial;
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
        if (stop.load())
            return;
        if (below(it.key()) || (!measuredAgain.isEmpty() && it.key() == measuredAgain))
            continue;
        const auto children = recordedChildren.constFind(it.key());
        if (children == recordedChildren.cend())
            continue;
        // Records of other systems' drives name nothing here. A folder
        // recorded with nothing at all was empty, or was deliberately not
        // entered (a virtual file system, a second way into a folder, no
        // access): its sub-folders were never meant to have records.
        if (!QDir::isAbsolutePath(it.key()) || driveOf(it.key()) != driveOf(QDir::rootPath())
            || (it->total == 0 && it->files == 0))
            continue;
        const int onDisk = DirReader::subFolderCount(toNativeBytes(it.key()));
        if (onDisk > children.value())
            partial.append(it.key());
    }
    for (const QString& folder : qAsConst(partial)) {
        for (QString a = folder; !a.isEmpty() && !cache.lowerBounds.contains(a); a = parentKey(a)) {
            if (cache.sizes.contains(a))
                cache.lowerBounds.insert(a);
        }
    }
}

// Marks every recorded folder from `folder` up as leaving something out.
void LowerBounds::markUp(DriveCache& cache, const QString& folder)
{
    for (QString a = folder; !a.isEmpty(); a = parentKey(a)) {
        if (cache.sizes.contains(a))
            cache.lowerBounds.insert(a);
    }
}
