#include "mountwatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

struct MountWatcher::Impl {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;

    // Reading the table to its end takes the mark away on every kernel;
    // newer ones already do it when poll reports the change.
    void drain() const
    {
        char buffer[4096];
        if (::lseek(fd, 0, SEEK_SET) < 0)
            return;
        while (::read(fd, buffer, sizeof buffer) > 0) { }
    }
};

MountWatcher::MountWatcher(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Impl>())
{
    d->fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (d->fd < 0)
        return;
    d->drain();
    // A change shows as POLLPRI (with POLLERR), which Qt waits for as an exception.
    d->notifier = new QSocketNotifier(d->fd, QSocketNotifier::Exception, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        d->drain();
        emit signal_changed();
    });
}

MountWatcher::~MountWatcher()
{
    delete d->notifier;
    if (d->fd >= 0)
        ::close(d->fd);
}

bool MountWatcher::isWatching() const
{
    return d->notifier != nullptr;
}
