#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

// A mounted file system as the drive bar sees it.
struct MountEntry {
    QString root; // the mount point
    QByteArray device;
    QByteArray fsType;
    QByteArray subvolume; // for file systems that mount parts of one device
    QString name; // the volume's label, often empty
    bool readOnly = false;
    qint64 total = 0;
    qint64 free = 0;
};

// The mounted file systems, as the system reports them now.
QVector<MountEntry> mountedVolumes();
// Those a user thinks of as drives, sorted by mount point: no virtual file
// systems (proc, tmpfs, cgroup, ...), no read-only squashfs images (snap
// packages), no second mount of a device (bind mounts: the shortest mount
// point stays), nothing of no size, and not the system's root, which has
// its own button; other mounts of the root's device go too.
QVector<MountEntry> realVolumes(const QVector<MountEntry>& mounts);
// The text of a volume's button: its label, or its mount point without one.
QString volumeButtonText(const MountEntry& volume);
