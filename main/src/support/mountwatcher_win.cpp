#include "mountwatcher.h"

// Drives that come and go are not followed on Windows.
struct MountWatcher::Impl { };

MountWatcher::MountWatcher(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Impl>())
{
}

MountWatcher::~MountWatcher() = default;

bool MountWatcher::isWatching() const
{
    return false;
}
