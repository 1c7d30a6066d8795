#pragma once

#include <QByteArray>
#include <QtGlobal>

// How the disk under a folder takes reads. A spinning disk answers one read
// at a time and pays for every seek, so a walk of it reads one folder at a
// time, its entries in inode order; a solid-state or virtual disk (whose
// host decides how it reads) answers many reads at once, so a walk keeps
// several in flight.
class StorageDevice final {
public:
    enum class Kind { Rotational, Solid, Unknown };

    // The kind of the block device that holds the folder. `sysRoot` is where
    // the kernel's device folders are ("/sys"; another folder laid out the
    // same way stands in for it in tests). Unknown where no block device
    // answers (memory and network file systems, or no such folders).
    static Kind kindOf(const QByteArray& nativePath, const QByteArray& sysRoot = QByteArrayLiteral("/sys"));
    // The same for a device number, as a folder's st_dev gives it.
    static Kind kindOfDevice(quint64 device, const QByteArray& sysRoot = QByteArrayLiteral("/sys"));

    // The kind the environment variable DIRKEEP_DISK_KIND names for every
    // disk ("rotational" or "solid"), to walk a disk as the other kind (a
    // spinning disk's walk checked on a solid-state one, or the reverse).
    // False when it is not set to one of these.
    static bool forcedKind(Kind* kind);

    // Threads for a walk of such a disk on a machine of `cores` cores: each
    // keeps one read in flight.
    static int walkThreads(Kind kind, int cores);
};
