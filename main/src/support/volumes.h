#pragma once

#include <QByteArray>
#include <QHash>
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
    // The folder of the file system that is mounted here ("/" for all of it;
    // a sub-folder for a bind mount of a folder). Empty when not known.
    QByteArray mountRoot;
    // False when a single file is mounted here.
    bool isFolder = true;
    bool readOnly = false;
    // As `df` counts them: the size, the free blocks (those kept for the
    // administrator among them) and what a user can still write.
    qint64 total = 0;
    qint64 free = 0;
    qint64 available = 0;
};

// The mounted file systems, as the system reports them now.
QVector<MountEntry> mountedVolumes();
// Mount point to mounted folder ("root"), from the text of
// /proc/self/mountinfo; octal escapes (\040 for a blank) are decoded.
QHash<QString, QByteArray> parseMountRoots(const QByteArray& mountInfo);
// Those a user thinks of as drives, sorted by mount point: no virtual file
// systems (proc, tmpfs, cgroup, ...), no read-only squashfs images (snap
// packages), no second mount of a device (bind mounts: the shortest mount
// point stays), no bind mount of a folder (only part of a file system is
// mounted there; a btrfs subvolume mounted as itself stays), no mounted
// file, nothing of no size, and not the system's root, which has its own
// button; other mounts of the root's device go too.
QVector<MountEntry> realVolumes(const QVector<MountEntry>& mounts);
// The text of a volume's button: its label, or its mount point without one.
QString volumeButtonText(const MountEntry& volume);
