#pragma once

#include <atomic>

class QString;
struct DriveCache;

// Which recorded totals leave something out (DriveCache::lowerBounds): the
// marks worked out again from the disk after a load, and spread up a
// folder's ancestors.
class LowerBounds final {
public:
    LowerBounds() = delete;

    // Which totals leave something out is not in the cache file; it is
    // worked out again from the disk (reads the disk; stops early on stop).
    // The records at and below `measuredAgain` (none when empty) are left
    // unmarked: an analysis of that folder is about to replace them all.
    static void find(DriveCache& cache, const std::atomic_bool& stop, const QString& measuredAgain);
    // Marks every recorded folder from `folder` up as leaving something out.
    static void markUp(DriveCache& cache, const QString& folder);
};
