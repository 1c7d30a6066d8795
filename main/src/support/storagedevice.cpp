#include "storagedevice.h"

#include <algorithm>

bool StorageDevice::forcedKind(Kind* kind)
{
    const QByteArray named = qgetenv("DIRKEEP_DISK_KIND");
    if (named == "rotational")
        *kind = Kind::Rotational;
    else if (named == "solid")
        *kind = Kind::Solid;
    else
        return false;
    return true;
}

int StorageDevice::walkThreads(Kind kind, int cores)
{
    // A spinning disk: one read at a time, so the head moves forward.
    if (kind == Kind::Rotational)
        return 1;
    // Others: at least four reads in flight (what a cold walk of a virtual
    // disk gains from), at most eight threads beyond that, one per core.
    return std::clamp(cores, 4, 8);
}
