#include "volumes.h"
#include "kernelfs.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>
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
QByteArray unescapeMountText(const QByteArray& text)
{
    QByteArray result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\\' && i + 3 < text.size()) {
            const QByteArray digits = text.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3 && value < 256) {
                result += char(value);
                i += 3;
                continue;
            }
        }
        result += c;
    }
    return result;
}
} // namespace

QHash<QString, QByteArray> parseMountRoots(const QByteArray& mountInfo)
{
    // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw"
    // mount id, parent id, device, root, mount point, options, ...
    QHash<QString, QByteArray> roots;
    for (const QByteArray& line : mountInfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        roots.insert(cleanRoot(QFile::decodeName(unescapeMountText(fields.at(4)))), unescapeMountText(fields.at(3)));
    }
    return roots;
}

QVector<MountEntry> mountedVolumes()
{
    QVector<MountEntry> mounts;
    // Where the system has it (Linux): what part of each file system is mounted.
    QHash<QString, QByteArray> roots;
    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    if (mountInfo.open(QIODevice::ReadOnly))
        roots = parseMountRoots(mountInfo.readAll());
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo& v : volumes) {
        MountEntry entry;
        entry.root = v.rootPath();
        entry.device = v.device();
        entry.fsType = v.fileSystemType();
        entry.subvolume = v.subvolume();
        entry.name = v.name();
        entry.readOnly = v.isReadOnly();
        entry.mountRoot = roots.value(cleanRoot(entry.root));
        entry.isFolder = QFileInfo(entry.root).isDir();
        entry.total = v.isValid() && v.isReady() ? v.bytesTotal() : 0;
        entry.free = v.isValid() && v.isReady() ? v.bytesFree() : 0;
        entry.available = v.isValid() && v.isReady() ? v.bytesAvailable() : 0;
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
        if (!m.isFolder)
            continue;
        // A folder of another file system mounted here (a bind mount, as in
        // containers): a folder, not a volume. A btrfs subvolume mounted as
        // itself has its own path as root.
        if (!m.mountRoot.isEmpty() && m.mountRoot != "/" && !(m.fsType == "btrfs" && m.mountRoot == m.subvolume))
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
