#include "volumes.h"
#include "kernelfs.h"

#include <algorithm>

#include <QSet>
#include <QStorageInfo>

namespace {
// Besides the kernel's own: file systems in memory, layered or served by the
// desktop, whose sizes are no bytes on a disk of the user's.
bool isVirtualType(const QByteArray& type)
{
    static const QSet<QByteArray> types {
        "tmpfs",
        "ramfs",
        "overlay",
        "aufs",
        "devfs",
        "selinuxfs",
        "fuse.gvfsd-fuse",
        "fuse.portal",
        "fuse.lxcfs",
        "fuse.snapfuse",
        "nfsd",
        "none",
    };
    return isKernelFileSystem(type.constData(), std::size_t(type.size())) || types.contains(type);
}

bool isDriveRootText(const QString& root)
{
    return root == QLatin1String("/")
        || (root.size() == 3 && root.at(1) == QLatin1Char(':') && root.at(2) == QLatin1Char('/'));
}

QString cleanRoot(const QString& root)
{
    if (root.size() > 1 && root.endsWith(QLatin1Char('/')) && !isDriveRootText(root))
        return root.left(root.size() - 1);
    return root;
}
} // namespace

QVector<MountEntry> mountedVolumes()
{
    QVector<MountEntry> mounts;
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo& v : volumes) {
        MountEntry entry;
        entry.root = v.rootPath();
        entry.device = v.device();
        entry.fsType = v.fileSystemType();
        entry.subvolume = v.subvolume();
        entry.name = v.name();
        entry.readOnly = v.isReadOnly();
        entry.total = v.isValid() && v.isReady() ? v.bytesTotal() : 0;
        entry.free = v.isValid() && v.isReady() ? v.bytesAvailable() : 0;
        mounts.append(entry);
    }
    return mounts;
}

QVector<MountEntry> realVolumes(const QVector<MountEntry>& mounts)
{
    QVector<MountEntry> candidates;
    for (MountEntry m : mounts) {
        m.root = cleanRoot(m.root);
        if (m.root.isEmpty() || m.total <= 0)
            continue;
        if (isVirtualType(m.fsType) || m.fsType.startsWith("cgroup"))
            continue;
        if (m.fsType == "squashfs" && m.readOnly)
            continue;
        candidates.append(m);
    }
    // The shortest mount point of a device comes first and stands for it.
    std::stable_sort(candidates.begin(), candidates.end(), [](const MountEntry& a, const MountEntry& b) {
        return a.root.size() != b.root.size() ? a.root.size() < b.root.size() : a.root < b.root;
    });
    QSet<QByteArray> seen;
    QVector<MountEntry> result;
    for (const MountEntry& m : qAsConst(candidates)) {
        // Devices that are no device node (network shares, some fuse mounts)
        // are told apart by their mount point instead.
        const QByteArray key = m.device.startsWith('/') ? m.device + '\0' + m.subvolume : m.root.toUtf8();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        if (isDriveRootText(m.root))
            continue; // the drive buttons stand for these
        result.append(m);
    }
    std::sort(result.begin(), result.end(), [](const MountEntry& a, const MountEntry& b) { return a.root < b.root; });
    return result;
}

QString volumeButtonText(const MountEntry& volume)
{
    return volume.name.isEmpty() ? volume.root : volume.name;
}
